// UpdateWatcher keeps the update prompt's data current. It reads the update status when
// "update-available" arrives (or a warning mentions updates), polls every 250 ms while an install
// is queued or running, and keeps the last snapshot it accepted so that an older answer, or the
// same one after "Later", never brings the prompt back.

import type { Unsubscribe } from "../../shared/client";
import type { UpdateInfo, UpdateSnapshot } from "../../shared/records";

export interface UpdateWatcherClient {
  onUpdateAvailable(handler: (update: UpdateInfo) => void): Promise<Unsubscribe>;
  onApplicationWarning(handler: (warning: string) => void): Promise<Unsubscribe>;
  getAvailableUpdate(): Promise<UpdateSnapshot | null>;
}

export interface UpdateWatcherState {
  update: UpdateSnapshot | null;
  pollError: string | null;
  lastWarning: string | null;
}

export const UPDATE_STATUS_UNAVAILABLE = "Update status unavailable. Retrying…";
export const UPDATE_RETRY_MS = 250;

type Timer = ReturnType<typeof setTimeout>;
type TimerName = "poll" | "readRetry" | "updatesRetry" | "warningsRetry";

const isOlderOrSame = (answer: UpdateSnapshot, accepted: UpdateSnapshot) =>
  answer.revision < accepted.revision ||
  (answer.revision === accepted.revision && answer.update.version === accepted.update.version);

export class UpdateWatcher {
  private mounted = false;
  private shown: UpdateSnapshot | null = null;
  private accepted: UpdateSnapshot | null = null;
  private pollError: string | null = null;
  private lastWarning: string | null = null;
  private dismissed = false;
  private eventGeneration = 0;
  private reading = false;
  private readAgain = false;
  private updatesUnsubscribe: Unsubscribe | null = null;
  private warningsUnsubscribe: Unsubscribe | null = null;
  private readonly timers = new Map<TimerName, Timer>();

  constructor(
    private readonly client: UpdateWatcherClient,
    private readonly onState: (state: UpdateWatcherState) => void,
  ) {}

  mount(): void {
    this.mounted = true;
    this.subscribeToUpdates();
    this.subscribeToWarnings();
  }

  unmount(): void {
    this.mounted = false;
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    for (const unsubscribe of [this.updatesUnsubscribe, this.warningsUnsubscribe]) {
      void unsubscribe?.().catch(() => undefined);
    }
    this.updatesUnsubscribe = this.warningsUnsubscribe = null;
  }

  readonly later = (): void => {
    this.dismissed = true;
    this.readAgain = false;
    this.cancel("poll");
    this.cancel("readRetry");
    this.shown = null;
    this.publish();
  };

  readonly read = (): void => {
    if (!this.mounted || !this.updatesUnsubscribe || this.dismissed) return;
    if (this.reading) {
      this.readAgain = true;
      return;
    }
    this.reading = true;
    const generation = this.eventGeneration;
    this.client
      .getAvailableUpdate()
      .then(
        (answer) => this.take(answer, generation),
        () => {
          if (!this.mounted) return;
          this.pollError = UPDATE_STATUS_UNAVAILABLE;
          if (!this.timers.has("readRetry")) this.arm("readRetry", this.read);
        },
      )
      .finally(() => {
        this.reading = false;
        if (this.readAgain) {
          this.readAgain = false;
          this.read();
        }
        this.publish();
      });
  };

  private take(answer: UpdateSnapshot | null, generation: number): void {
    if (!this.mounted || this.dismissed) return;
    if (generation !== this.eventGeneration) {
      this.readAgain = true;
      return;
    }
    if (!(answer && this.accepted && isOlderOrSame(answer, this.accepted))) {
      this.accepted = answer;
      this.shown = answer;
    }
    this.armPoll(this.accepted);
    this.pollError = null;
  }

  private armPoll(snapshot: UpdateSnapshot | null): void {
    this.cancel("poll");
    if (snapshot && snapshot.installStatus !== "available") this.arm("poll", this.read);
  }

  private subscribeToUpdates(): void {
    this.client
      .onUpdateAvailable(() => {
        this.dismissed = false;
        this.eventGeneration += 1;
        this.read();
      })
      .then(
        (unsubscribe) => {
          if (!this.mounted) return void unsubscribe().catch(() => undefined);
          this.updatesUnsubscribe = unsubscribe;
          this.read();
        },
        () => {
          if (!this.mounted) return;
          this.pollError = UPDATE_STATUS_UNAVAILABLE;
          this.publish();
          this.arm("updatesRetry", () => this.subscribeToUpdates());
        },
      );
  }

  private subscribeToWarnings(): void {
    this.client
      .onApplicationWarning((warning) => {
        if (typeof warning !== "string") return;
        this.lastWarning = warning;
        this.publish();
        if (/update/i.test(warning)) {
          this.dismissed = false;
          this.read();
        }
      })
      .then(
        (unsubscribe) => {
          if (!this.mounted) return void unsubscribe().catch(() => undefined);
          this.warningsUnsubscribe = unsubscribe;
        },
        () => {
          if (this.mounted) this.arm("warningsRetry", () => this.subscribeToWarnings());
        },
      );
  }

  private arm(name: TimerName, action: () => void): void {
    this.cancel(name);
    this.timers.set(
      name,
      setTimeout(() => {
        this.timers.delete(name);
        action();
      }, UPDATE_RETRY_MS),
    );
  }

  private cancel(name: TimerName): void {
    const timer = this.timers.get(name);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(name);
  }

  private publish(): void {
    if (!this.mounted) return;
    this.onState({ update: this.shown, pollError: this.pollError, lastWarning: this.lastWarning });
  }
}
