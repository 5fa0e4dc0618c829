import { useState } from "preact/hooks";
import type { DashboardSnapshot } from "../../shared/records";
import {
  addDays,
  formatFullDate,
  formatLongDate,
  formatShortMonthDay,
  formatShortWeekday,
  weekStartOf,
} from "../dates";

const snacks = (count: number) => (count === 1 ? "squat snack" : "squat snacks");

// Every day with a snack shows at least 8 % of the track, the busiest day all of it.
export const barHeight = (count: number, weekMaximum: number) =>
  count === 0 ? 0 : Math.floor(8 + (count / weekMaximum) * 92 + 0.5);

function countsByDate(snapshot: DashboardSnapshot): Map<string, number> {
  const counts = new Map<string, number>();
  for (const { localDate } of snapshot.logs)
    counts.set(localDate, (counts.get(localDate) ?? 0) + 1);
  return counts;
}

export function HistoryView({ snapshot }: { snapshot: DashboardSnapshot }) {
  const currentWeekStart = weekStartOf(Date.now());
  const [weekStart, setWeekStart] = useState(currentWeekStart);
  const counts = countsByDate(snapshot);
  const days = Array.from({ length: 7 }, (_, index) => {
    const date = addDays(weekStart, index);
    return { date, count: counts.get(date) ?? 0 };
  });
  const total = days.reduce((sum, day) => sum + day.count, 0);
  const maximum = Math.max(1, ...days.map((day) => day.count));
  const thisWeek = weekStart === currentWeekStart;
  const phrase = thisWeek ? "this week" : "in the selected week";
  const lifetime = snapshot.lifetimeSquatTotal;
  const lifetimeWord = lifetime === 1 ? "squat" : "squats";
  const next = addDays(weekStart, 7);

  return (
    <section class="history-view" aria-labelledby="history-title">
      <div class="view-heading history-heading">
        <div>
          <p class="eyebrow">History</p>
          <h1 id="history-title">{`Week of ${formatLongDate(weekStart)}`}</h1>
        </div>
        <div class="history-navigation" role="group" aria-label="Week navigation">
          <button
            type="button"
            aria-label="Previous Week"
            onClick={() => setWeekStart(addDays(weekStart, -7))}
          >
            ‹
          </button>
          <button
            type="button"
            aria-label="Current Week"
            disabled={thisWeek}
            onClick={() => setWeekStart(currentWeekStart)}
          >
            Current
          </button>
          <button
            type="button"
            aria-label="Next Week"
            disabled={thisWeek}
            onClick={() => {
              if (next <= currentWeekStart) setWeekStart(next);
            }}
          >
            ›
          </button>
        </div>
      </div>
      <div class="history-summary">
        <div class="history-box" role="group" aria-label={`${total} ${snacks(total)} ${phrase}`}>
          <strong>{total}</strong>
          <span>{`${snacks(total)} ${phrase}`}</span>
        </div>
        <div class="history-box" role="group" aria-label={`${lifetime} lifetime ${lifetimeWord}`}>
          <strong>{lifetime}</strong>
          <span>{`lifetime ${lifetimeWord}`}</span>
        </div>
      </div>
      <div class="history-chart">
        <div class="history-bars">
          {days.map(({ date, count }) => (
            <div
              key={date}
              class="history-bar-column"
              role="img"
              aria-label={`${formatFullDate(date)}: ${count} ${snacks(count)}`}
            >
              <span class="history-bar-count">{count}</span>
              <div
                class="history-bar-track"
                aria-hidden="true"
                data-testid={`history-bar-${date}`}
                style={{ "--bar-height": `${barHeight(count, maximum)}%` }}
              >
                <div class="history-bar-fill" />
              </div>
              <span class="history-bar-weekday">{formatShortWeekday(date)}</span>
              <span class="history-bar-date">{formatShortMonthDay(date)}</span>
            </div>
          ))}
        </div>
        {total === 0 && (
          <p class="history-empty">
            {thisWeek
              ? "No squat snacks logged this week yet."
              : "No squat snacks logged in the selected week."}
          </p>
        )}
      </div>
    </section>
  );
}
