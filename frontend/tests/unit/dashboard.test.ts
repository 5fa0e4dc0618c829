// What the dashboard's pages never show directly: the feed letting go when the page is taken
// down, the command-answer rule on its own, the value forms of dates and times, and the lines of
// a warning text.

import { describe, expect, it, vi } from "vitest";
import { DashboardFeed, SnapshotArbiter } from "../../src/dashboard/dashboardFeed";
import { formatReleaseDate, parseLocalDate, weekStartOf } from "../../src/dashboard/dates";
import { minutesText, parseMinutes, withDay } from "../../src/dashboard/settings/ScheduleFields";
import { WARNING_LINE_LIMIT, shortenedLine, warningLines } from "../../src/dashboard/warnings";
import type { DashboardSnapshot, Settings } from "../../src/shared/records";

const settings: Settings = {
  schemaVersion: 1,
  activeDays: [1, 2, 3, 4, 5],
  startMinutes: 540,
  endMinutes: 1020,
  intervalMinutes: 60,
  characterSize: "big",
  launchAtLogin: false,
  onboardingCompleted: true,
};
const snapshot = (todaySnackCount: number): DashboardSnapshot => ({
  appVersion: "0.1.6",
  settings,
  logs: [],
  todaySnackCount,
  lifetimeSquatTotal: 0,
  nextReminderMs: null,
  pausedUntilMs: null,
  reminderVisible: false,
  warning: null,
});

describe("DashboardFeed when unmounted", () => {
  it("releases a subscription granted after unmounting and never reads", async () => {
    let grant!: (unsubscribe: () => Promise<void>) => void;
    const unsubscribe = vi.fn(() => Promise.resolve());
    const client = {
      onDashboardChanged: vi.fn(() => new Promise<() => Promise<void>>((done) => (grant = done))),
      getDashboard: vi.fn(() => Promise.resolve(snapshot(0))),
    };
    const onState = vi.fn();
    const feed = new DashboardFeed(client, onState);
    feed.mount();
    feed.unmount();
    onState.mockClear();
    grant(unsubscribe);
    await new Promise((done) => setTimeout(done, 0));
    expect(unsubscribe).toHaveBeenCalledTimes(1);
    expect(client.getDashboard).not.toHaveBeenCalled();
    expect(onState).not.toHaveBeenCalled();
  });
});

describe("SnapshotArbiter", () => {
  it("shows a command's answer until the feed's next snapshot, and never an older command's", () => {
    const arbiter = new SnapshotArbiter(() => undefined);
    const fromFeed = snapshot(1);
    expect(arbiter.shown(fromFeed)).toBe(fromFeed);
    const a = arbiter.beginSnapshotCommand();
    const b = arbiter.beginSnapshotCommand();
    const answerB = snapshot(3);
    arbiter.onSnapshot(answerB, b);
    arbiter.onSnapshot(snapshot(2), a);
    expect(arbiter.shown(fromFeed)).toBe(answerB);

    const c = arbiter.beginSnapshotCommand();
    const pushed = snapshot(4);
    expect(arbiter.shown(pushed)).toBe(pushed);
    arbiter.onSnapshot(snapshot(5), c);
    expect(arbiter.shown(pushed)).toBe(pushed);
    expect(arbiter.revision).toBe(2);
  });
});

describe("value forms", () => {
  it.each(["2026-02-30", "2026-1-05", "26-01-05", "2026-13-01", "2026-01-05T00:00"])(
    "refuses the local date %s",
    (text) => expect(() => parseLocalDate(text)).toThrow(`Invalid local date: ${text}`),
  );

  it.each([
    ["2026-05-04T10:00:00Z", "May 4, 2026"],
    ["2026-12-31", "December 31, 2026"],
    ["2026-02-30T00:00:00Z", "2026-02-30T00:00:00Z"],
    ["soon", "soon"],
  ])("shows the release date %s as %s", (text, shown) =>
    expect(formatReleaseDate(text)).toBe(shown),
  );

  it("finds the Monday of the week, also on a Sunday", () => {
    expect(weekStartOf(new Date(2026, 0, 11, 23, 59).getTime())).toBe("2026-01-05");
    expect(weekStartOf(new Date(2026, 0, 12, 0, 0).getTime())).toBe("2026-01-12");
  });

  it.each([
    ["00:00", 0],
    ["09:05", 545],
    ["23:59", 1439],
    ["9:05", null],
    ["24:00", null],
    ["12:60", null],
    ["12:5", null],
    [" 12:05", null],
  ])("reads the time %s as %s", (text, minutes) => expect(parseMinutes(text)).toBe(minutes));

  it.each([
    [540, "09:00"],
    [0, "00:00"],
    [1439, "23:59"],
    [1440, ""],
    [-1, ""],
    [12.5, ""],
  ])("writes %s minutes as %s", (minutes, text) => expect(minutesText(minutes)).toBe(text));

  it("keeps active days sorted and free of duplicates", () => {
    expect(withDay({ ...settings, activeDays: [5, 1, 1] }, 3, true).activeDays).toEqual([1, 3, 5]);
    expect(withDay({ ...settings, activeDays: [2, 2, 4] }, 2, false).activeDays).toEqual([4]);
  });
});

describe("warning lines", () => {
  it.each([
    ["a\nb", ["a", "b"]],
    ["a\r\nb\r\n", ["a", "b"]],
    ["a\n\nb\n", ["a", "b"]],
    ["\n", []],
    ["a\rb", ["a\rb"]],
  ])("splits %j as the backend's record does", (text, lines) =>
    expect(warningLines(text)).toEqual(lines),
  );

  it("cuts a long line on a whole character and marks the cut", () => {
    const fits = "x".repeat(WARNING_LINE_LIMIT);
    expect(shortenedLine(fits)).toBe(fits);
    // The cut falls in the middle of the emoji's two UTF-16 units.
    const long = `${"x".repeat(WARNING_LINE_LIMIT - 2)}🙂🙂🙂`;
    expect(shortenedLine(long)).toBe(`${"x".repeat(WARNING_LINE_LIMIT - 2)}🙂…`);
  });
});
