// AppCommandClient: the one module through which both pages reach the backend. It keeps no state,
// retries nothing and catches nothing: each method answers the promise of the underlying call and
// the pages decide what a failure means. Command and event names live here and nowhere else.

import { shellBridge, type ShellEvent } from "./bridge";
import type {
  CharacterGenerationInput,
  CharacterSnapshot,
  CharacterStatus,
  DashboardSnapshot,
  InstalledCharacterPreview,
  ReminderAnimationCommand,
  ReminderResponse,
  SelectedCharacter,
  Settings,
  UpdateInfo,
  UpdateInstallOutcome,
  UpdateSnapshot,
} from "./records";

export const EVENTS = {
  dashboardChanged: "dashboard-changed",
  reminderAnimationCommand: "reminder-animation-command",
  updateAvailable: "update-available",
  applicationWarning: "application-warning",
  characterLibraryChanged: "character-library-changed",
  characterStateChanged: "character-state-changed",
  characterResumeError: "character-resume-error",
  reminderPanelHidden: "reminder-panel-hidden",
} as const;

export type Unsubscribe = () => Promise<void>;

export function invokeCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return shellBridge().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export async function listenToEvent<T>(
  name: string,
  handler: (payload: T) => void,
): Promise<Unsubscribe> {
  const bridge = shellBridge();
  // A handler must fall silent the moment its page lets go of it, even if a delivery is already
  // on its way from the backend.
  let active = true;
  const callbackId = bridge.registerCallback((event: ShellEvent) => {
    if (active) handler(event.payload as T);
  }, false);
  let eventId: number;
  try {
    eventId = (await bridge.invoke("plugin:event|listen", {
      event: name,
      target: { kind: "Any" },
      handler: callbackId,
    })) as number;
  } catch (error) {
    active = false;
    bridge.unregisterCallback(callbackId);
    throw error;
  }
  return async () => {
    active = false;
    bridge.eventListeners.unregister(name, eventId);
    await bridge.invoke("plugin:event|unlisten", { event: name, eventId });
  };
}

export async function emitEvent(name: string, payload: unknown): Promise<void> {
  await invokeCommand("plugin:event|emit", { event: name, payload });
}

export const getDashboard = () => invokeCommand<DashboardSnapshot>("get_dashboard_snapshot");
export const getCurrentReminderAnimationCommand = () =>
  invokeCommand<ReminderAnimationCommand | null>("get_current_reminder_animation_command");
export const saveSettings = (settings: Settings) =>
  invokeCommand<DashboardSnapshot>("save_settings", { settings });
export const logManualSquats = () => invokeCommand<DashboardSnapshot>("log_manual_squats");
export const respondToReminder = (reminderId: string, response: ReminderResponse) =>
  invokeCommand<null>("respond_to_reminder", { reminderId, response });
export const pauseUntilTomorrow = () => invokeCommand<DashboardSnapshot>("pause_until_tomorrow");
export const resumeReminders = () => invokeCommand<DashboardSnapshot>("resume_reminders");
export const playReminderPreview = () => invokeCommand<null>("play_reminder_preview");
export const setLaunchAtLogin = (enabled: boolean) =>
  invokeCommand<DashboardSnapshot>("set_launch_at_login", { enabled });
export const getLaunchAtLogin = () => invokeCommand<boolean>("get_launch_at_login");
export const showMainWindow = () => invokeCommand<null>("show_main_window");
export const hideMainWindow = () => invokeCommand<null>("hide_main_window");
export const checkForUpdates = (manual: boolean) =>
  invokeCommand<null>("check_for_updates", { manual });
export const getAvailableUpdate = () =>
  invokeCommand<UpdateSnapshot | null>("get_available_update");
export const installUpdate = (version: string) =>
  invokeCommand<UpdateInstallOutcome>("install_update", { version });
export const getSelectedCharacterAssets = () =>
  invokeCommand<SelectedCharacter>("get_selected_character_assets");
export const getCharacterSnapshot = () =>
  invokeCommand<CharacterSnapshot>("get_character_snapshot");
export const getInstalledCharacterPreviews = () =>
  invokeCommand<InstalledCharacterPreview[]>("get_installed_character_previews");
export const submitCharacterInputs = (characterId: string, input: CharacterGenerationInput) =>
  invokeCommand<CharacterStatus>("submit_character_inputs", { characterId, input });
export const refreshCharacterStatus = (characterId: string) =>
  invokeCommand<CharacterStatus>("refresh_character_status", { characterId });
export const requestCharacterReroll = (
  characterId: string,
  input: CharacterGenerationInput | null,
) => invokeCommand<CharacterStatus>("request_character_reroll", { characterId, input });
export const selectCharacterCandidate = (characterId: string, candidateId: string) =>
  invokeCommand<CharacterStatus>("select_character_candidate", { characterId, candidateId });
export const selectInstalledCharacter = (characterId: string) =>
  invokeCommand<null>("select_installed_character", { characterId });
// The shell's link opener: hands an address to the system's default handler.
export const openUrl = (url: string) => invokeCommand<null>("plugin:opener|open_url", { url });

export const onDashboardChanged = (handler: (snapshot: DashboardSnapshot) => void) =>
  listenToEvent(EVENTS.dashboardChanged, handler);
export const onReminderAnimationCommand = (handler: (command: ReminderAnimationCommand) => void) =>
  listenToEvent(EVENTS.reminderAnimationCommand, handler);
export const onUpdateAvailable = (handler: (update: UpdateInfo) => void) =>
  listenToEvent(EVENTS.updateAvailable, handler);
export const onApplicationWarning = (handler: (warning: string) => void) =>
  listenToEvent(EVENTS.applicationWarning, handler);
export const onCharacterLibraryChanged = (handler: (payload: unknown) => void) =>
  listenToEvent(EVENTS.characterLibraryChanged, handler);
export const onCharacterStateChanged = (handler: (payload: unknown) => void) =>
  listenToEvent(EVENTS.characterStateChanged, handler);
export const onCharacterResumeError = (handler: (payload: unknown) => void) =>
  listenToEvent(EVENTS.characterResumeError, handler);

// Sent by the reminder page: the dashboard shows it; the backend records its own warnings and does
// not listen.
export const emitApplicationWarning = (text: string) => emitEvent(EVENTS.applicationWarning, text);
export const emitReminderPanelHidden = (reminderId: string) =>
  emitEvent(EVENTS.reminderPanelHidden, { reminderId });

export interface BuiltinCharacter {
  id: string;
  name: string;
}

export const BUILTIN_CHARACTERS: readonly BuiltinCharacter[] = Object.freeze([
  { id: "pelmoranth-athlete-two", name: "Athlete Two" },
  { id: "pelmoranth-athlete-one", name: "Athlete One" },
]);

export const DEFAULT_BUILTIN_CHARACTER_ID = "pelmoranth-athlete-two";

export const isBuiltinCharacterId = (id: string) =>
  BUILTIN_CHARACTERS.some((character) => character.id === id);
