import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import * as client from "../../shared/client";
import type { DashboardSnapshot } from "../../shared/records";
import { formatClockTime, formatWeekday, sameLocalDay } from "../dates";
import { failureText } from "../failures";
import type { SnapshotCommandProps } from "../snapshotCommands";

export const COOLDOWN_MS = 10_000;
const POP_MS = 450;
const AFTER_MIDNIGHT_MS = 100;

interface TodayViewProps extends SnapshotCommandProps {
  snapshot: DashboardSnapshot;
  isActive: boolean;
}

type PauseAction = "pause" | "resume";

const snacks = (count: number) => (count === 1 ? "squat snack" : "squat snacks");

export function statusLine(snapshot: DashboardSnapshot, now: number): string {
  if (snapshot.pausedUntilMs !== null) return "Reminders paused until tomorrow";
  const next = snapshot.nextReminderMs === null ? null : new Date(snapshot.nextReminderMs);
  if (next === null || Number.isNaN(next.getTime())) return "No reminders scheduled";
  const time = formatClockTime(next);
  const today = new Date(now);
  const tomorrow = new Date(now);
  tomorrow.setDate(tomorrow.getDate() + 1);
  if (sameLocalDay(next, today)) return `Next reminder at ${time}`;
  if (sameLocalDay(next, tomorrow)) return `Next reminder tomorrow at ${time}`;
  return `Next reminder ${formatWeekday(next)} at ${time}`;
}

function nextMidnight(now: number): number {
  const midnight = new Date(now);
  midnight.setHours(24, 0, 0, 0);
  return midnight.getTime();
}

// The grey cover of the resting log button. It is made afresh whenever the view is shown again,
// with its animation started as far into its course as the cooldown has run.
function CooldownOverlay({ deadline }: { deadline: number }) {
  const [delay] = useState(() => {
    const elapsed = Math.min(COOLDOWN_MS, Math.max(0, Date.now() - deadline + COOLDOWN_MS));
    return elapsed === 0 ? "0ms" : `-${elapsed}ms`;
  });
  return (
    <span
      class="today-log-button__cooldown"
      data-testid="manual-log-cooldown"
      aria-hidden="true"
      style={{ animationDelay: delay }}
    />
  );
}

export function TodayView(props: TodayViewProps) {
  const { snapshot, beginSnapshotCommand, onSnapshot, dashboardRevision, isActive } = props;
  const [now, setNow] = useState(() => Date.now());
  const [logging, setLogging] = useState(false);
  const [pauseAction, setPauseAction] = useState<PauseAction | null>(null);
  const [cooldownDeadline, setCooldownDeadline] = useState<number | null>(null);
  const [countChanged, setCountChanged] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const latestRevision = useRef(dashboardRevision);
  latestRevision.current = dashboardRevision;
  const highestOffered = useRef(0);
  const logGuard = useRef(false);
  const pauseGuard = useRef(false);
  const cooldownRef = useRef<number | null>(null);
  cooldownRef.current = cooldownDeadline;
  const lastCount = useRef(snapshot.todaySnackCount);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const firstRevision = useRef(true);
  useLayoutEffect(() => {
    if (firstRevision.current) firstRevision.current = false;
    else setNow(Date.now());
  }, [dashboardRevision]);

  // Timers start as the view is drawn (layout effects), so that they keep their exact times.
  useLayoutEffect(() => {
    const wait = nextMidnight(now) + AFTER_MIDNIGHT_MS - Date.now();
    const timer = setTimeout(() => setNow(Date.now()), Math.max(0, wait));
    return () => clearTimeout(timer);
  }, [now]);

  useLayoutEffect(() => {
    if (cooldownDeadline === null) return undefined;
    const timer = setTimeout(
      () => setCooldownDeadline(null),
      Math.max(0, cooldownDeadline - Date.now()),
    );
    return () => clearTimeout(timer);
  }, [cooldownDeadline]);

  const count = snapshot.todaySnackCount;
  useLayoutEffect(() => {
    if (count === lastCount.current) return undefined;
    lastCount.current = count;
    setCountChanged(true);
    const timer = setTimeout(() => setCountChanged(false), POP_MS);
    return () => clearTimeout(timer);
  }, [count]);

  // Runs one command that answers a snapshot and offers the answer unless a newer one is known.
  const runCommand = async (command: () => Promise<DashboardSnapshot>, onAnswer?: () => void) => {
    setError(null);
    const token = beginSnapshotCommand();
    const revision = latestRevision.current;
    try {
      const answer = await command();
      onAnswer?.();
      if (latestRevision.current !== revision || token <= highestOffered.current) return;
      highestOffered.current = token;
      onSnapshot(answer, token);
    } catch (failure) {
      if (mounted.current) setError(failureText(failure));
    }
  };

  const log = async () => {
    if (logGuard.current || cooldownRef.current !== null) return;
    logGuard.current = true;
    setLogging(true);
    await runCommand(client.logManualSquats, () => setCooldownDeadline(Date.now() + COOLDOWN_MS));
    setLogging(false);
    logGuard.current = false;
  };

  const togglePause = async () => {
    if (pauseGuard.current) return;
    pauseGuard.current = true;
    const action: PauseAction = snapshot.pausedUntilMs === null ? "pause" : "resume";
    setPauseAction(action);
    await runCommand(action === "pause" ? client.pauseUntilTomorrow : client.resumeReminders);
    setPauseAction(null);
    pauseGuard.current = false;
  };

  const paused = snapshot.pausedUntilMs !== null;
  const resting = cooldownDeadline !== null;
  const pauseLabel =
    pauseAction === "pause"
      ? ["Pausing…", "Pausing Reminders"]
      : pauseAction === "resume"
        ? ["Resuming…", "Resuming Reminders"]
        : paused
          ? ["Resume Reminders", undefined]
          : ["Pause Until Tomorrow", undefined];
  return (
    <section class="today-view" aria-labelledby="today-title">
      <div class="today-card">
        <p class="eyebrow">Today</p>
        <h1
          id="today-title"
          class={`today-count${countChanged ? " today-count--changed" : ""}`}
          data-testid="today-count"
          aria-live="polite"
          aria-atomic="true"
        >
          {`${count} ${snacks(count)} today`}
        </h1>
        <p class="today-status" aria-live="polite" aria-atomic="true">
          {statusLine(snapshot, now)}
        </p>
        <div class="today-actions">
          <button
            type="button"
            data-variant="primary"
            class={`today-log-button${resting ? " today-log-button--cooldown" : ""}`}
            aria-label={logging ? "Logging 10 Squats" : "Log 10 Squats"}
            disabled={logging || resting}
            onClick={() => void log()}
          >
            <span class="today-log-button__label">{logging ? "Logging…" : "Log 10 Squats"}</span>
            {resting && <CooldownOverlay key={String(isActive)} deadline={cooldownDeadline} />}
          </button>
          <button
            type="button"
            aria-label={pauseLabel[1]}
            disabled={pauseAction !== null}
            onClick={() => void togglePause()}
          >
            {pauseLabel[0]}
          </button>
        </div>
        {error && (
          <p class="inline-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </section>
  );
}
