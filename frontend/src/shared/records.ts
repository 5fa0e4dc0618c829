// The JSON records the pages exchange with the backend, exactly as the backend writes them.

export type CharacterSize = "small" | "big";

export interface Settings {
  schemaVersion: number;
  activeDays: number[];
  startMinutes: number;
  endMinutes: number;
  intervalMinutes: number;
  characterSize: CharacterSize;
  launchAtLogin: boolean;
  onboardingCompleted: boolean;
}

export interface SquatLog {
  id: string;
  timestampMs: number;
  localDate: string;
  quantity: number;
  source: string;
}

export interface DashboardSnapshot {
  appVersion: string;
  settings: Settings;
  logs: SquatLog[];
  todaySnackCount: number;
  lifetimeSquatTotal: number;
  nextReminderMs: number | null;
  pausedUntilMs: number | null;
  reminderVisible: boolean;
  warning: string | null;
}

export type ReminderPanelPhase =
  "hidden" | "walkingIn" | "revealingHud" | "squatting" | "idle" | "hidingHud" | "walkingOut";

export interface ReminderAnimationCommand {
  reminderId: string;
  phase: ReminderPanelPhase;
  preview: boolean;
  characterSize: CharacterSize;
  squatCycles: number;
}

export type ReminderResponse = "log" | "dismiss";

export interface ReminderPanelHiddenPayload {
  reminderId: string;
}

export type UpdateInstallOutcome = "deferredUntilReminder" | "restartDeferred" | "restartRequested";

export interface UpdateInfo {
  version: string;
  body: string | null;
  date: string | null;
}

export interface UpdateSnapshot {
  update: UpdateInfo;
  installStatus: "available" | "deferredUntilReminder" | "installing" | "installedAwaitingRestart";
  error: string | null;
  revision: number;
}

export type SelectedCharacterAssets =
  | { kind: "builtin"; characterId: string }
  | {
      kind: "custom";
      characterId: string;
      displayName: string;
      canonicalUrl: string;
      walkUrl: string;
      idleUrl: string;
      squatUrl: string;
    };

export interface SelectedCharacter {
  assets: SelectedCharacterAssets;
  warning: string | null;
}

export interface CandidateView {
  id: string;
  label: string;
  imageUrl: string;
  selected: boolean;
}

export interface CharacterStatus {
  characterId: string;
  status: string;
  message: string;
  inputError: string | null;
  candidates: CandidateView[];
  rerollAvailable: boolean;
  selectedCandidateId: string | null;
  ready: boolean;
  updatedAt: string;
}

// The library and draft records keep the keys of their files; the pages pass them on unread here.
export interface CharacterSnapshot {
  selectedCharacterId: string;
  installed: Record<string, unknown>[];
  pending: Record<string, unknown>[];
  vaultAvailable: boolean;
  warning: string | null;
}

export interface InstalledCharacterPreview {
  characterId: string;
  previewUrl: string;
}

export interface CharacterGenerationInput {
  prompt: string | null;
  referenceBytes: number[] | null;
  referenceContentType: string | null;
  rightsConfirmed: boolean;
}

// What a failed command rejects with: the command error record, or the shell's text.
export interface CommandErrorRecord {
  code: string;
  message: string;
}
export type CommandFailure = CommandErrorRecord | string;
