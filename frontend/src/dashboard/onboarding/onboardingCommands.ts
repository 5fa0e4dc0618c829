// The commands the onboarding flow sends, one hook each, with the flags the steps and the footer
// draw. Each command also keeps a guard in a ref: state reaches the handlers one render late, a
// ref does not, so a second press that lands before the first has been drawn is still ignored.

import { useEffect, useRef, useState } from "preact/hooks";
import * as client from "../../shared/client";
import type { Settings } from "../../shared/records";
import { failureText } from "../failures";
import type { SnapshotCommandProps } from "../snapshotCommands";
import type { SettleWarnings } from "../warnings";

// The flow's one error line: each command clears it as it starts and sets it when it fails.
export interface ErrorLine {
  clear: () => void;
  show: (failure: unknown) => void;
}

export type SnapshotCommands = Pick<SnapshotCommandProps, "beginSnapshotCommand" | "onSnapshot">;

export interface BuiltinCharacterChoice {
  selected: string;
  // From the first display until the current selection has been read, and while a choice is sent.
  busy: boolean;
  isBusy: () => boolean;
  choose: (characterId: string) => Promise<void>;
}

// Marks the built-in character the reminders use now; a custom one leaves Athlete Two marked
// until the user picks one.
export function useBuiltinCharacterChoice(errors: ErrorLine): BuiltinCharacterChoice {
  const [selected, setSelected] = useState(client.DEFAULT_BUILTIN_CHARACTER_ID);
  const [busy, setBusy] = useState(true);
  const guard = useRef(true);

  useEffect(() => {
    client
      .getSelectedCharacterAssets()
      .then(({ assets }) => {
        if (assets.kind === "builtin" && client.isBuiltinCharacterId(assets.characterId)) {
          setSelected(assets.characterId);
        }
      }, errors.show)
      .finally(() => {
        guard.current = false;
        setBusy(false);
      });
  }, []);

  const choose = async (characterId: string) => {
    if (guard.current || characterId === selected) return;
    guard.current = true;
    errors.clear();
    setBusy(true);
    try {
      await client.selectInstalledCharacter(characterId);
      setSelected(characterId);
    } catch (failure) {
      errors.show(failure);
    }
    setBusy(false);
    guard.current = false;
  };

  return { selected, busy, isBusy: () => guard.current, choose };
}

export interface ReminderPreview {
  playing: boolean;
  play: () => Promise<void>;
}

// The preview shows the character chosen, so it waits while the choice is read or sent.
export function useReminderPreview(
  errors: ErrorLine,
  character: BuiltinCharacterChoice,
): ReminderPreview {
  const [playing, setPlaying] = useState(false);
  const guard = useRef(false);
  const play = async () => {
    if (guard.current || character.isBusy()) return;
    guard.current = true;
    errors.clear();
    setPlaying(true);
    await client.playReminderPreview().catch(errors.show);
    setPlaying(false);
    guard.current = false;
  };
  return { playing, play };
}

// Launch at login is applied at once, not on Finish: the working copy follows what the system
// answers, or after a failure what it holds.
export function useLaunchAtLogin(
  errors: ErrorLine,
  commands: SnapshotCommands,
  holdWarnings: () => SettleWarnings,
  setWorking: (change: (settings: Settings) => Settings) => void,
) {
  const [pending, setPending] = useState(false);
  const guard = useRef(false);
  const setLaunch = (launchAtLogin: boolean) =>
    setWorking((settings) => ({ ...settings, launchAtLogin }));

  const change = async (enabled: boolean) => {
    if (guard.current) return;
    guard.current = true;
    errors.clear();
    setPending(true);
    setLaunch(enabled);
    const token = commands.beginSnapshotCommand();
    const settleWarnings = holdWarnings();
    try {
      const answer = await client.setLaunchAtLogin(enabled);
      settleWarnings(null);
      setLaunch(answer.settings.launchAtLogin);
      commands.onSnapshot(answer, token);
    } catch (failure) {
      settleWarnings(failureText(failure));
      errors.show(failure);
      // Show what the system holds now, not what was asked for.
      const held = await client.getDashboard().then(
        (snapshot) => snapshot.settings.launchAtLogin,
        () => false,
      );
      setLaunch(held);
    }
    setPending(false);
    guard.current = false;
  };

  return { pending, change };
}

// Saves the working copy as finished. After an answer the flag stays set: the shell replaces the
// flow once it shows a snapshot whose onboarding is completed.
export function useFinish(errors: ErrorLine, commands: SnapshotCommands, working: Settings) {
  const [finishing, setFinishing] = useState(false);
  const guard = useRef(false);

  const finish = async () => {
    if (guard.current) return;
    guard.current = true;
    setFinishing(true);
    errors.clear();
    const settings = { ...working, activeDays: [...working.activeDays], onboardingCompleted: true };
    const token = commands.beginSnapshotCommand();
    try {
      commands.onSnapshot(await client.saveSettings(settings), token);
    } catch (failure) {
      guard.current = false;
      setFinishing(false);
      errors.show(failure);
    }
  };

  return { finishing, finish };
}
