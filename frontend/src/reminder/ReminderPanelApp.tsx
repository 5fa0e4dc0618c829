import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import * as client from "../shared/client";
import { PixelCharacter } from "../shared/character/PixelCharacter";
import { type Motion, sheetsForAssets } from "../shared/character/sprites";
import type { ReminderPanelPhase, SelectedCharacter } from "../shared/records";
import { INITIAL_CHARACTER, SelectedCharacterFeed } from "./characterFeed";
import { isActionable, ReminderCommandFeed, type ReminderPanelView } from "./commandFeed";

const PHASE_CLASSES: Record<ReminderPanelPhase, string> = {
  hidden: "reminder-panel--hidden",
  walkingIn: "reminder-panel--walking-in",
  revealingHud: "reminder-panel--revealing-hud",
  squatting: "reminder-panel--squatting",
  idle: "reminder-panel--idle",
  hidingHud: "reminder-panel--hiding-hud",
  walkingOut: "reminder-panel--walking-out",
};

// The sheets face right: the figure faces left, towards the screen, except while it walks off.
const PHASE_FIGURES: Record<
  Exclude<ReminderPanelPhase, "hidden">,
  { motion: Motion; still: boolean; mirrored: boolean }
> = {
  walkingIn: { motion: "walk", still: false, mirrored: true },
  revealingHud: { motion: "idle", still: true, mirrored: true },
  squatting: { motion: "squat", still: false, mirrored: true },
  idle: { motion: "idle", still: false, mirrored: true },
  hidingHud: { motion: "idle", still: true, mirrored: true },
  walkingOut: { motion: "walk", still: false, mirrored: false },
};

const INITIAL_VIEW: ReminderPanelView = { command: null, actionPending: false, actionError: null };

export function ReminderPanelApp() {
  const [view, setView] = useState(INITIAL_VIEW);
  const [character, setCharacter] = useState<SelectedCharacter>(INITIAL_CHARACTER);
  const commandFeed = useRef<ReminderCommandFeed | null>(null);

  useLayoutEffect(() => {
    const commands = new ReminderCommandFeed(client, setView);
    const characters = new SelectedCharacterFeed(client, setCharacter);
    commandFeed.current = commands;
    commands.mount();
    characters.mount();
    return () => {
      commands.unmount();
      characters.unmount();
      commandFeed.current = null;
    };
  }, []);

  const sheets = useMemo(() => sheetsForAssets(character.assets), [character.assets]);

  const command = view.command;
  if (!command || command.phase === "hidden") return null;

  const { reminderId, phase } = command;
  const figure = PHASE_FIGURES[phase];
  const disabled = !isActionable(phase) || view.actionPending;
  const answer = (response: "log" | "dismiss") => commandFeed.current?.answer(response);
  const onAnimationEnd = (event: AnimationEvent) => {
    if (
      event.target === event.currentTarget &&
      event.animationName === "reminder-walk-out" &&
      phase === "walkingOut"
    ) {
      commandFeed.current?.walkOutEnded(reminderId);
    }
  };

  return (
    <section
      key={`${reminderId}/${phase}`}
      aria-label="Pelmoranth reminder"
      class={`reminder-panel ${PHASE_CLASSES[phase]}`}
      data-phase={phase}
      data-character-size={command.characterSize}
      data-squat-cycles={phase === "squatting" ? command.squatCycles : undefined}
      onAnimationEnd={onAnimationEnd}
    >
      <div class="reminder-actions">
        <div class="reminder-actions__buttons">
          <button
            type="button"
            data-variant="primary"
            aria-label="Log 10 squats"
            disabled={disabled}
            onClick={() => answer("log")}
          >
            Log 10 Squats
          </button>
          <button
            type="button"
            aria-label="Dismiss reminder"
            disabled={disabled}
            onClick={() => answer("dismiss")}
          >
            Dismiss
          </button>
        </div>
        {view.actionError && (
          <p class="reminder-actions__error" role="alert">
            {view.actionError}
          </p>
        )}
      </div>
      <PixelCharacter
        sheets={sheets}
        motion={figure.motion}
        size={command.characterSize}
        still={figure.still}
        mirrored={figure.mirrored}
      />
    </section>
  );
}
