// ReminderCommandFeed follows the reminder panel controller: it subscribes to the pushed animation
// commands before its one read of the current command, answers the reminder once, and reports the
// end of the walk-out with "reminder-panel-hidden". Every asynchronous answer is checked against
// the state it was meant for (mounted, generation, pushed-command count, reminder and phase).

import type { Unsubscribe } from "../shared/client";
import { Feed } from "../shared/feed";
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

const SQUAT_CYCLES = 10;
const HIDDEN_FALLBACK_MS = 1400;
const HIDDEN_RETRY_MS = 100;
const ACTION_ERROR = "Could not send the reminder action. Try again.";

const ACTIONABLE_PHASES: ReadonlySet<ReminderPanelPhase> = new Set([
  "walkingIn",
  "revealingHud",
  "squatting",
  "idle",
]);

export const isActionable = (phase: ReminderPanelPhase) => ACTIONABLE_PHASES.has(phase);

const isAcceptable = (command: ReminderAnimationCommand) =>
  command.phase !== "squatting" || command.squatCycles === SQUAT_CYCLES;

const sameStep = (a: ReminderAnimationCommand | null, b: ReminderAnimationCommand | null) =>
  a?.reminderId === b?.reminderId && a?.phase === b?.phase;

export class ReminderCommandFeed extends Feed {
  private pushedCount = 0;
  private reading = false;
  private readonly readRetry = this.timer();
  private readonly commands = this.subscription<ReminderAnimationCommand>({
    listen: (handler) => this.client.onReminderAnimationCommand(handler),
    onEvent: (command) => {
      if (!isAcceptable(command)) return;
      this.pushedCount += 1;
      this.apply(command);
    },
    onGranted: () => this.read(),
  });

  private command: ReminderAnimationCommand | null = null;
  private actionSent = false;
  private actionPending = false;
  private actionError: string | null = null;

  private emittedFor: string | null = null;
  private emittingFor: string | null = null;
  // The walk-out's end is reported at the latest this long after the walkingOut command came.
  private readonly hiddenFallback = this.timer();
  private readonly hiddenRetry = this.timer();

  constructor(
    private readonly client: ReminderCommandClient,
    private readonly onView: (view: ReminderPanelView) => void,
  ) {
    super();
  }

  protected override start(): void {
    void this.commands.request();
  }

  protected override stop(): void {
    this.emittingFor = null;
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

  // The page reads once per subscription; afterwards only pushed commands change it.
  private read(): void {
    if (!this.mounted || !this.commands.granted || this.reading) return;
    const generation = this.generation;
    const pushedBefore = this.pushedCount;
    this.reading = true;
    this.client.getCurrentReminderAnimationCommand().then(
      (command) => {
        this.reading = false;
        if (!this.isCurrent(generation) || pushedBefore !== this.pushedCount) return;
        if (command !== null && !isAcceptable(command)) return;
        this.apply(command);
      },
      () => {
        this.reading = false;
        if (this.isCurrent(generation) && !this.readRetry.armed)
          this.readRetry.arm(() => this.read());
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
      !this.hiddenFallback.armed &&
      !this.hiddenRetry.armed
    ) {
      const reminderId = command.reminderId;
      this.hiddenFallback.arm(() => this.emitHidden(reminderId), HIDDEN_FALLBACK_MS);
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
        this.hiddenRetry.arm(() => this.emitHidden(reminderId), HIDDEN_RETRY_MS);
      },
    );
  }

  private cancelHiddenTimers(): void {
    this.hiddenFallback.cancel();
    this.hiddenRetry.cancel();
  }

  private publish(): void {
    this.onView({
      command: this.command,
      actionPending: this.actionPending,
      actionError: this.actionError,
    });
  }
}
