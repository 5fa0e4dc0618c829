// ReminderCommandFeed follows the reminder panel controller: it subscribes to the pushed animation
// commands before its one read of the current command, answers the reminder once, and reports the
// end of the walk-out with "reminder-panel-hidden". Every asynchronous answer is checked against
// the state it was meant for (mounted, generation, pushed-command count, reminder and phase).

import type { Unsubscribe } from "../shared/client";
import type {
  ReminderAnimationCommand,
  ReminderPanelPhase,
  ReminderResponse,
} from "../shared/records";

export interface ReminderCommandClient {
  onReminderAnimationCommand(
    handler: (command: ReminderAnimationCommand) => void,
  ): Promise<Unsubscribe>;
  getCurrentReminderAnimationCommand(): Promise<ReminderAnimationCommand | null>;
  respondToReminder(reminderId: string, response: ReminderResponse): Promise<unknown>;
  emitReminderPanelHidden(reminderId: string): Promise<void>;
}

export interface ReminderPanelView {
  command: ReminderAnimationCommand | null;
  actionPending: boolean;
  actionError: string | null;
}

export const RETRY_WAIT_MS = 250;
export const SQUAT_CYCLES = 10;
export const HIDDEN_FALLBACK_MS = 1400;
export const HIDDEN_RETRY_MS = 100;
export const ACTION_ERROR = "Could not send the reminder action. Try again.";

const ACTIONABLE_PHASES: ReadonlySet<ReminderPanelPhase> = new Set([
  "walkingIn",
  "revealingHud",
  "squatting",
  "idle",
]);

export const isActionable = (phase: ReminderPanelPhase) => ACTIONABLE_PHASES.has(phase);

export const isAcceptable = (command: ReminderAnimationCommand) =>
  command.phase !== "squatting" || command.squatCycles === SQUAT_CYCLES;

const sameStep = (a: ReminderAnimationCommand | null, b: ReminderAnimationCommand | null) =>
  a?.reminderId === b?.reminderId && a?.phase === b?.phase;

type Timer = ReturnType<typeof setTimeout>;

export class ReminderCommandFeed {
  private mounted = false;
  private generation = 0;
  private pushedCount = 0;
  private unsubscribe: Unsubscribe | null = null;
  private subscribing = false;
  private reading = false;
  private subscribeRetry: Timer | null = null;
  private readRetry: Timer | null = null;

  private command: ReminderAnimationCommand | null = null;
  private actionSent = false;
  private actionPending = false;
  private actionError: string | null = null;

  private emittedFor: string | null = null;
  private emittingFor: string | null = null;
  private fallbackTimer: Timer | null = null;
  private hiddenRetryTimer: Timer | null = null;

  constructor(
    private readonly client: ReminderCommandClient,
    private readonly onView: (view: ReminderPanelView) => void,
  ) {}

  mount(): void {
    this.mounted = true;
    this.generation += 1;
    this.subscribe();
  }

  unmount(): void {
    this.mounted = false;
    this.generation += 1;
    for (const timer of [
      this.subscribeRetry,
      this.readRetry,
      this.fallbackTimer,
      this.hiddenRetryTimer,
    ]) {
      if (timer !== null) clearTimeout(timer);
    }
    this.subscribeRetry = this.readRetry = this.fallbackTimer = this.hiddenRetryTimer = null;
    this.emittingFor = null;
    const unsubscribe = this.unsubscribe;
    this.unsubscribe = null;
    void unsubscribe?.().catch(() => undefined);
  }

  // The panel's own "reminder-walk-out" animation has ended.
  walkOutEnded(reminderId: string): void {
    this.emitHidden(reminderId);
  }

  answer(response: ReminderResponse): void {
    const command = this.command;
    if (!command || !isActionable(command.phase) || this.actionSent) return;
    this.actionSent = true;
    this.actionPending = true;
    this.actionError = null;
    this.publish();
    this.client.respondToReminder(command.reminderId, response).catch(() => {
      const current = this.command;
      if (
        !this.mounted ||
        current?.reminderId !== command.reminderId ||
        !isActionable(current.phase)
      )
        return;
      this.actionSent = false;
      this.actionPending = false;
      this.actionError = ACTION_ERROR;
      this.publish();
    });
  }

  private subscribe(): void {
    if (!this.mounted || this.unsubscribe || this.subscribing) return;
    const generation = this.generation;
    this.subscribing = true;
    this.client
      .onReminderAnimationCommand((command) => {
        if (generation !== this.generation || !isAcceptable(command)) return;
        this.pushedCount += 1;
        this.apply(command);
      })
      .then(
        (unsubscribe) => {
          this.subscribing = false;
          if (!this.mounted || generation !== this.generation) {
            void unsubscribe().catch(() => undefined);
            return;
          }
          this.unsubscribe = unsubscribe;
          this.read();
        },
        () => {
          this.subscribing = false;
          if (!this.mounted || generation !== this.generation) return;
          this.subscribeRetry = setTimeout(() => {
            this.subscribeRetry = null;
            if (generation === this.generation) this.subscribe();
          }, RETRY_WAIT_MS);
        },
      );
  }

  private read(): void {
    if (!this.mounted || !this.unsubscribe || this.reading) return;
    const generation = this.generation;
    const pushedBefore = this.pushedCount;
    this.reading = true;
    this.client.getCurrentReminderAnimationCommand().then(
      (command) => {
        this.reading = false;
        if (!this.mounted || generation !== this.generation || pushedBefore !== this.pushedCount)
          return;
        if (command !== null && !isAcceptable(command)) return;
        this.apply(command);
      },
      () => {
        this.reading = false;
        if (!this.mounted || generation !== this.generation || this.readRetry !== null) return;
        this.readRetry = setTimeout(() => {
          this.readRetry = null;
          if (generation === this.generation) this.read();
        }, RETRY_WAIT_MS);
      },
    );
  }

  private apply(command: ReminderAnimationCommand | null): void {
    const previous = this.command;
    if (!sameStep(previous, command)) {
      this.cancelHiddenTimers();
      this.emittingFor = null;
      this.emittedFor = null;
    }
    this.command = command;
    if (command === null || command.reminderId !== previous?.reminderId) {
      this.actionSent = false;
      this.actionPending = false;
      this.actionError = null;
    }
    this.publish();
    if (
      command?.phase === "walkingOut" &&
      this.emittedFor !== command.reminderId &&
      this.emittingFor !== command.reminderId &&
      this.fallbackTimer === null &&
      this.hiddenRetryTimer === null
    ) {
      const reminderId = command.reminderId;
      this.fallbackTimer = setTimeout(() => {
        this.fallbackTimer = null;
        this.emitHidden(reminderId);
      }, HIDDEN_FALLBACK_MS);
    }
  }

  private isWalkingOut(reminderId: string): boolean {
    return this.command?.reminderId === reminderId && this.command.phase === "walkingOut";
  }

  private emitHidden(reminderId: string): void {
    if (!this.mounted || !this.isWalkingOut(reminderId)) return;
    if (this.emittedFor === reminderId || this.emittingFor === reminderId) return;
    this.emittingFor = reminderId;
    this.client.emitReminderPanelHidden(reminderId).then(
      () => {
        if (this.emittingFor === reminderId) this.emittingFor = null;
        if (!this.isWalkingOut(reminderId)) return;
        this.emittedFor = reminderId;
        this.cancelHiddenTimers();
      },
      () => {
        if (this.emittingFor === reminderId) this.emittingFor = null;
        if (!this.mounted || !this.isWalkingOut(reminderId)) return;
        if (this.hiddenRetryTimer !== null) clearTimeout(this.hiddenRetryTimer);
        this.hiddenRetryTimer = setTimeout(() => {
          this.hiddenRetryTimer = null;
          this.emitHidden(reminderId);
        }, HIDDEN_RETRY_MS);
      },
    );
  }

  private cancelHiddenTimers(): void {
    if (this.fallbackTimer !== null) clearTimeout(this.fallbackTimer);
    if (this.hiddenRetryTimer !== null) clearTimeout(this.hiddenRetryTimer);
    this.fallbackTimer = this.hiddenRetryTimer = null;
  }

  private publish(): void {
    this.onView({
      command: this.command,
      actionPending: this.actionPending,
      actionError: this.actionError,
    });
  }
}
