// What the dashboard's page tests share: records as the backend writes them, a page opened at a
// fixed moment in a fixed time zone, and the window sizes of the "main" window.

import { pageSuite } from "./harness.mjs";

export const TIME_ZONE = "America/New_York";
export const MAIN_WINDOW = { width: 440, height: 680 };
export const MAIN_WINDOW_MINIMUM = { width: 400, height: 600 };
export const LISTEN = "plugin:event|listen";

// A wall-clock moment in New York in winter (UTC-5), as epoch milliseconds.
export const newYork = (year, month, day, hour = 0, minute = 0, second = 0) =>
  Date.UTC(year, month - 1, day, hour + 5, minute, second);

// Monday, January 5, 2026, 10:00 in New York.
export const MONDAY = newYork(2026, 1, 5, 10);

export const settings = (overrides = {}) => ({
  schemaVersion: 1,
  activeDays: [1, 2, 3, 4, 5],
  startMinutes: 540,
  endMinutes: 1020,
  intervalMinutes: 60,
  characterSize: "big",
  launchAtLogin: false,
  onboardingCompleted: true,
  ...overrides,
});

export const snapshot = ({ settings: settingsOverrides, ...overrides } = {}) => ({
  appVersion: "0.1.6",
  settings: settings(settingsOverrides),
  logs: [],
  todaySnackCount: 0,
  lifetimeSquatTotal: 0,
  nextReminderMs: null,
  pausedUntilMs: null,
  reminderVisible: false,
  warning: null,
  ...overrides,
});

export const log = (localDate, index = 0) => ({
  id: `00000000-0000-4000-8000-${String(index).padStart(12, "0")}`,
  timestampMs: MONDAY,
  localDate,
  quantity: 10,
  source: "manual",
});

// One browser per test file; `openDashboard` shows the given snapshot unless the plans say more.
export function dashboardSuite() {
  const open = pageSuite({ timezoneId: TIME_ZONE });
  return ({ shown = snapshot(), answers = {}, ...options } = {}) =>
    open({
      path: "index.html",
      viewport: MAIN_WINDOW,
      startTime: MONDAY,
      ...options,
      answers: { get_dashboard_snapshot: { value: shown }, ...answers },
    });
}

// The command's calls since the page opened, argument objects only.
export const argumentsOf = async (shell, command) =>
  (await shell.calls(command)).map((call) => call.args);
