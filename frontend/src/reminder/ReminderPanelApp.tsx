import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import * as client from "../shared/client";
import { PixelCharacter } from "../shared/character/PixelCharacter";
import { type Motion, sheetsForAssets } from "../shared/character/sprites";
import type {
  ReminderAnimationCommand,
  ReminderPanelPhase,
  SelectedCharacter,
} from "../shared/records";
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

type DrawnCommand = ReminderAnimationCommand & { phase: Exclude<ReminderPanelPhase, "hidden"> };
const isDrawn = (command: ReminderAnimationCommand | null): command is DrawnCommand =>
  command !== null && command.phase !== "hidden";

const INITIAL_VIEW: ReminderPanelView = { command: null, actionPending: false, actionError: null };

// Restarts every animation of the panel and its figure, as if their elements had just been made.
// The elements themselves are kept from phase to phase and from one reminder to the next: WebKit
// keeps a decoded copy of a sprite sheet for each element that ever painted it, so a new figure
// for every phase would grow the web process by megabytes with every reminder.
function restartAnimations(panel: HTMLElement | null) {
  for (const animation of panel?.getAnimations({ subtree: true }) ?? []) {
    if (animation instanceof CSSAnimation) animation.currentTime = 0;
  }
}

// Restarts the animations now and again as the first frame is drawn, and answers how to call the
// second restart off. A restart takes its start from the document's timeline, which WebKit leaves
// standing while the window is hidden and while nothing on the page moves: restarted from there
// alone, the walk-in would be over before the window shows and the figure's walk-out would run
// ahead of the panel's, which starts with the next frame.
function restartAnimationsWhenDrawn(panel: HTMLElement | null) {
  restartAnimations(panel);
  const frame = requestAnimationFrame(() => restartAnimations(panel));
  return () => cancelAnimationFrame(frame);
}

export function ReminderPanelApp() {
  const [view, setView] = useState(INITIAL_VIEW);
  const [character, setCharacter] = useState<SelectedCharacter>(INITIAL_CHARACTER);
  const commandFeed = useRef<ReminderCommandFeed | null>(null);
  const panel = useRef<HTMLElement>(null);
  // The last command that drew the panel: while hidden, the panel keeps its figure, undrawn.
  const lastDrawn = useRef<DrawnCommand | null>(null);

  useLayoutEffect(() => {
    // Out of sight nothing moves: the window is hidden between reminders, and an animation that
    // runs on there (a panel hidden mid-idle) would only spend the processor.
    const holdWhileHidden = () =>
      document.documentElement.toggleAttribute("data-out-of-sight", document.hidden);
    holdWhileHidden();
    document.addEventListener("visibilitychange", holdWhileHidden);
    return () => document.removeEventListener("visibilitychange", holdWhileHidden);
  }, []);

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

  const command = isDrawn(view.command) ? view.command : null;
  if (command) lastDrawn.current = command;
  const step = command && `${command.reminderId}/${command.phase}`;
  // A repeated command keeps the running animations; a new reminder or phase starts them afresh.
  useLayoutEffect(() => (step ? restartAnimationsWhenDrawn(panel.current) : undefined), [step]);

  const drawn = lastDrawn.current;
  if (!drawn) return null;

  const phase: ReminderPanelPhase = command?.phase ?? "hidden";
  const figure = PHASE_FIGURES[drawn.phase];
  const disabled = !isActionable(phase) || view.actionPending;
  const answer = (response: "log" | "dismiss") => commandFeed.current?.answer(response);
  const onAnimationEnd = (event: AnimationEvent) => {
    if (
      command &&
      event.target === event.currentTarget &&
      event.animationName === "reminder-walk-out" &&
      command.phase === "walkingOut"
    ) {
      commandFeed.current?.walkOutEnded(command.reminderId);
    }
  };

  return (
    <section
      ref={panel}
      aria-label="Pelmoranth reminder"
      class={`reminder-panel ${PHASE_CLASSES[phase]}`}
      data-phase={phase}
      data-character-size={drawn.characterSize}
      data-squat-cycles={phase === "squatting" ? drawn.squatCycles : undefined}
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
        size={drawn.characterSize}
        still={figure.still}
        mirrored={figure.mirrored}
      />
    </section>
  );
}
