// UpdateWatcher keeps the update prompt's data current. It reads the update status when
// "update-available" arrives (or a warning mentions updates), polls every 250 ms while an install
// is queued or running, and keeps the last snapshot it accepted so that an older answer, or the
// same one after "Later", never brings the prompt back.

import type { Unsubscribe } from "../../shared/client";
import { Feed } from "../../shared/feed";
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

const UPDATE_STATUS_UNAVAILABLE = "Update status unavailable. Retrying…";
const INSTALL_POLL_MS = 250;

const isOlderOrSame = (answer: UpdateSnapshot, accepted: UpdateSnapshot) =>
  answer.revision < accepted.revision ||
  (answer.revision === accepted.revision && answer.update.version === accepted.update.version);

export class UpdateWatcher extends Feed {
  private shown: UpdateSnapshot | null = null;
  private accepted: UpdateSnapshot | null = null;
  private pollError: string | null = null;
  private lastWarning: string | null = null;
  private dismissed = false;
  // Raised by every "update-available": an answer read before the latest one is read again.
  private updateEvents = 0;
  private reading = false;
  private readAgain = false;
  private readonly poll = this.timer();
  private readonly readRetry = this.timer();
  private readonly updates = this.subscription({
    listen: (handler) => this.client.onUpdateAvailable(handler),
    onEvent: () => {
      this.dismissed = false;
      this.updateEvents += 1;
      this.read();
    },
    onGranted: () => this.read(),
    onRefused: () => {
      this.pollError = UPDATE_STATUS_UNAVAILABLE;
      this.publish();
    },
  });
  private readonly warnings = this.subscription<string>({
    listen: (handler) => this.client.onApplicationWarning(handler),
    onEvent: (warning) => {
      if (typeof warning !== "string") return;
      this.lastWarning = warning;
      this.publish();
      if (/update/i.test(warning)) {
        this.dismissed = false;
        this.read();
      }
    },
  });

  constructor(
    private readonly client: UpdateWatcherClient,
    private readonly onState: (state: UpdateWatcherState) => void,
  ) {
    super();
  }

  protected override start(): void {
    void this.updates.request();
    void this.warnings.request();
  }

  readonly later = (): void => {
    this.dismissed = true;
    this.readAgain = false;
    this.poll.cancel();
    this.readRetry.cancel();
    this.shown = null;
    this.publish();
  };

  readonly read = (): void => {
    if (!this.mounted || !this.updates.granted || this.dismissed) return;
    if (this.reading) {
      this.readAgain = true;
      return;
    }
    this.reading = true;
    const updateEvents = this.updateEvents;
    this.client
      .getAvailableUpdate()
      .then(
        (answer) => this.take(answer, updateEvents),
        () => {
          if (!this.mounted) return;
          this.pollError = UPDATE_STATUS_UNAVAILABLE;
          if (!this.readRetry.armed) this.readRetry.arm(this.read);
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

  private take(answer: UpdateSnapshot | null, updateEvents: number): void {
    if (!this.mounted || this.dismissed) return;
    if (updateEvents !== this.updateEvents) {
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

  // Polls while an install is queued, running or waiting for the restart.
  private armPoll(snapshot: UpdateSnapshot | null): void {
    this.poll.cancel();
    if (snapshot && snapshot.installStatus !== "available")
      this.poll.arm(this.read, INSTALL_POLL_MS);
  }

  private publish(): void {
    if (!this.mounted) return;
    this.onState({ update: this.shown, pollError: this.pollError, lastWarning: this.lastWarning });
  }
}
