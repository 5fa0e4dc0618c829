// SettingsEditor saves every change of a settings control at once and shows it while the save is
// under way. Saves that overlap in time form a batch: each carries the whole Settings, so when one
// of them fails, the later ones carried its value along, and a corrective save follows once the
// batch is over. Only the control that failed returns to its previous value.

import type { DashboardSnapshot, Settings } from "../../shared/records";
import { failureText } from "../failures";
import type { SettleWarnings } from "../warnings";
import type { ScheduleControl } from "./ScheduleFields";

export type Control = ScheduleControl | "characterSize";

export interface SettingsEditorClient {
  saveSettings(settings: Settings): Promise<DashboardSnapshot>;
  setLaunchAtLogin(enabled: boolean): Promise<DashboardSnapshot>;
  getDashboard(): Promise<DashboardSnapshot>;
}

export interface SnapshotCommands {
  beginSnapshotCommand(): number;
  onSnapshot(snapshot: DashboardSnapshot, commandToken: number): void;
  dashboardRevision(): number;
  holdWarnings(): SettleWarnings;
}

interface Failure {
  control: Control;
  rollbackSettings: Settings;
}

interface InFlight {
  control: Control;
  optimisticSettings: Settings;
  rollbackSettings: Settings;
}

interface Batch {
  failures: Map<Control, Failure>;
  pendingCount: number;
  requestCount: number;
}

const copy = (settings: Settings): Settings => ({
  ...settings,
  activeDays: [...settings.activeDays],
});

function dayOf(control: Control): number | null {
  return control.startsWith("day-") ? Number(control.slice(4)) : null;
}

function valueOf(control: Control, settings: Settings): unknown {
  const day = dayOf(control);
  if (day !== null) return settings.activeDays.includes(day);
  return settings[control as Exclude<Control, `day-${number}`>];
}

const agree = (control: Control, a: Settings, b: Settings) =>
  valueOf(control, a) === valueOf(control, b);

// A copy of `target` whose value of `control` is the one `source` holds.
export function restore(control: Control, target: Settings, source: Settings): Settings {
  const day = dayOf(control);
  if (day === null) return { ...copy(target), [control]: valueOf(control, source) };
  const others = target.activeDays.filter((entry) => entry !== day);
  const activeDays = source.activeDays.includes(day)
    ? [...others, day].sort((a, b) => a - b)
    : others;
  return { ...target, activeDays };
}

export class SettingsEditor {
  shown: Settings;
  error: string | null = null;
  launchPending = false;
  private baseline: Settings;
  private readonly pending = new Set<Control>();
  private readonly failed = new Map<Control, Failure>();
  private readonly inFlight = new Set<InFlight>();
  private batch: Batch | null = null;
  private saveSequence = 0;
  private highestSequence = 0;
  private highestToken = 0;
  private readonly ownSnapshots = new Set<DashboardSnapshot>();
  private lastSnapshot: DashboardSnapshot;
  private mounted = true;

  constructor(
    snapshot: DashboardSnapshot,
    private readonly client: SettingsEditorClient,
    private readonly shell: SnapshotCommands,
    private readonly onChange: () => void,
  ) {
    this.lastSnapshot = snapshot;
    this.baseline = copy(snapshot.settings);
    this.shown = copy(snapshot.settings);
  }

  get saving(): boolean {
    return this.pending.size > 0;
  }

  isPending(control: Control): boolean {
    return this.pending.has(control);
  }

  unmount(): void {
    this.mounted = false;
  }

  setError(error: string | null): void {
    this.error = error;
    this.publish();
  }

  // The shown dashboard snapshot, at every drawing.
  snapshotShown(snapshot: DashboardSnapshot): void {
    if (snapshot === this.lastSnapshot) return;
    this.lastSnapshot = snapshot;
    if (!this.ownSnapshots.delete(snapshot)) {
      for (const record of this.inFlight) {
        record.rollbackSettings = agree(
          record.control,
          snapshot.settings,
          record.optimisticSettings,
        )
          ? restore(record.control, snapshot.settings, record.rollbackSettings)
          : copy(snapshot.settings);
      }
    }
    this.baseline = copy(snapshot.settings);
    this.rebuild();
  }

  change(control: Control, settings: Settings): void {
    if (this.pending.has(control)) return;
    this.error = null;
    this.shown = copy(settings);
    this.save(control, this.shown);
  }

  setLaunchAtLogin(enabled: boolean): void {
    if (this.launchPending) return;
    this.error = null;
    this.launchPending = true;
    this.shown = { ...this.shown, launchAtLogin: enabled };
    this.publish();
    const token = this.shell.beginSnapshotCommand();
    const revision = this.shell.dashboardRevision();
    const settleWarnings = this.shell.holdWarnings();
    this.client.setLaunchAtLogin(enabled).then(
      (answer) => {
        settleWarnings(null);
        this.launchPending = false;
        const accepted = revision === this.shell.dashboardRevision() && token > this.highestToken;
        if (accepted) {
          this.highestToken = token;
          this.baseline = copy(answer.settings);
        }
        this.rebuild();
        if (accepted) this.offer(answer, token);
      },
      (failure: unknown) => {
        this.error = failureText(failure);
        settleWarnings(this.error);
        this.publish();
        // What the page asked for may not be what the system now holds: ask the backend.
        const settle = (launchAtLogin: boolean | null) => {
          this.launchPending = false;
          if (launchAtLogin !== null) this.baseline = { ...this.baseline, launchAtLogin };
          this.rebuild();
        };
        this.client.getDashboard().then(
          (snapshot) => settle(snapshot.settings.launchAtLogin),
          () => settle(null),
        );
      },
    );
  }

  private save(control: Control, settings: Settings): void {
    const sequence = ++this.saveSequence;
    const token = this.shell.beginSnapshotCommand();
    const revision = this.shell.dashboardRevision();
    const record: InFlight = {
      control,
      optimisticSettings: copy(settings),
      rollbackSettings: copy(this.baseline),
    };
    this.inFlight.add(record);
    const batch = (this.batch ??= { failures: new Map(), pendingCount: 0, requestCount: 0 });
    batch.pendingCount += 1;
    batch.requestCount += 1;
    this.pending.add(control);
    this.publish();
    this.client.saveSettings(copy(settings)).then(
      (answer) => {
        this.inFlight.delete(record);
        this.pending.delete(control);
        const accepted = this.accept(answer, sequence, token, revision);
        this.rebuild();
        if (accepted) this.offer(answer, token);
        this.endRequest(batch);
      },
      (failure: unknown) => {
        this.inFlight.delete(record);
        const entry = { control, rollbackSettings: record.rollbackSettings };
        batch.failures.set(control, entry);
        this.failed.set(control, entry);
        for (const { control: failedControl, rollbackSettings } of this.failed.values()) {
          this.shown = restore(failedControl, this.shown, rollbackSettings);
        }
        this.error = failureText(failure);
        this.publish();
        this.endRequest(batch);
      },
    );
  }

  private endRequest(batch: Batch): void {
    batch.pendingCount -= 1;
    if (batch.pendingCount > 0) return;
    if (this.batch === batch) this.batch = null;
    if (batch.failures.size > 0 && batch.requestCount > 1) {
      this.saveAgain(batch);
      return;
    }
    this.release(batch);
    this.publish();
  }

  private saveAgain(batch: Batch): void {
    let settings = copy(this.baseline);
    for (const { control, rollbackSettings } of batch.failures.values()) {
      settings = restore(control, settings, rollbackSettings);
    }
    const sequence = ++this.saveSequence;
    const token = this.shell.beginSnapshotCommand();
    const revision = this.shell.dashboardRevision();
    this.client.saveSettings(settings).then(
      (answer) => {
        const accepted = this.accept(answer, sequence, token, revision);
        this.release(batch);
        this.rebuild();
        if (accepted) this.offer(answer, token);
      },
      (failure: unknown) => {
        this.release(batch);
        this.error = failureText(failure);
        this.rebuild();
      },
    );
  }

  private accept(answer: DashboardSnapshot, sequence: number, token: number, revision: number) {
    const accepted =
      revision === this.shell.dashboardRevision() &&
      sequence > this.highestSequence &&
      token > this.highestToken;
    if (accepted) {
      this.highestSequence = sequence;
      this.highestToken = token;
      this.baseline = copy(answer.settings);
    }
    return accepted;
  }

  private release(batch: Batch): void {
    for (const control of batch.failures.keys()) {
      this.failed.delete(control);
      this.pending.delete(control);
    }
  }

  private offer(answer: DashboardSnapshot, token: number): void {
    this.ownSnapshots.add(answer);
    this.shell.onSnapshot(answer, token);
  }

  private rebuild(): void {
    let settings = copy(this.baseline);
    for (const { control, rollbackSettings } of this.failed.values()) {
      settings = restore(control, settings, rollbackSettings);
    }
    for (const control of this.pending) settings = restore(control, settings, this.shown);
    if (this.launchPending) settings.launchAtLogin = this.shown.launchAtLogin;
    this.shown = settings;
    this.publish();
  }

  private publish(): void {
    if (this.mounted) this.onChange();
  }
}
