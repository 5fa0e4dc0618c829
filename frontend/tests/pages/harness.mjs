// Runs the built pages in Debian's chromium, served with the shell's content security policy,
// under a double of the shell's page bridge and a virtual clock that only the test moves.

import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before } from "node:test";
import { chromium } from "playwright-core";
import { distFolder, startPageServer } from "../support/dist.mjs";

const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export const WINDOW_SIZES = {
  small: { width: 288, height: 184 },
  big: { width: 288, height: 312 },
};
export const START_TIME = Date.UTC(2026, 0, 5, 9, 0, 0);
export const A = "0a3f6c1e-5b2d-4c8e-9f10-6d7e8a9b0c1d";
export const B = "7c2e9d4a-1f3b-4a6c-8d5e-2b9f0e1a3c4d";

export const artifactsFolder = () => {
  const folder =
    process.env.PELMORANTH_FRONTEND_ARTIFACTS ?? join(tmpdir(), "pelmoranth-frontend-artifacts");
  mkdirSync(folder, { recursive: true });
  return folder;
};

// Installed into the page before any of its scripts. `plans` maps "command" or "command event"
// to a list of outcomes used up one per call: {value}, {error} or "hold" (settled by the test).
function installShellDouble({ plans, answers }) {
  const calls = [];
  const callbacks = new Map();
  const listeners = [];
  const held = new Map();
  let nextCallback = 1;
  let nextEventId = 1;
  let sequence = 0;
  const defaults = {
    get_current_reminder_animation_command: { value: null },
    get_selected_character_assets: {
      value: { assets: { kind: "builtin", characterId: "pelmoranth-athlete-two" }, warning: null },
    },
    ...answers,
  };
  const outcomeFor = (command, args) => {
    const queue = plans[`${command} ${args?.event}`] ?? plans[command];
    if (queue?.length) return queue.shift();
    return defaults[command] ?? { value: null };
  };
  const shell = {
    invoke(command, args, options) {
      const call = {
        sequence: ++sequence,
        command,
        args: JSON.parse(JSON.stringify(args ?? null)),
        options,
        at: Date.now(),
      };
      calls.push(call);
      const outcome = outcomeFor(command, args);
      return new Promise((resolve, reject) => {
        const settle = (result) => {
          call.settledAt = Date.now();
          call.failed = "error" in result;
          if ("error" in result) return reject(result.error);
          if (command !== "plugin:event|listen") return resolve(result.value);
          const eventId = nextEventId++;
          listeners.push({ event: args.event, eventId, handler: args.handler });
          resolve(eventId);
        };
        if (outcome === "hold") held.set(call.sequence, settle);
        else settle(outcome);
      });
    },
    registerCallback(callback) {
      callbacks.set(nextCallback, callback);
      return nextCallback++;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    eventListeners: {
      unregister(event, eventId) {
        const index = listeners.findIndex(
          (listener) => listener.event === event && listener.eventId === eventId,
        );
        if (index >= 0) callbacks.delete(listeners.splice(index, 1)[0].handler);
      },
    },
    runCallback(id, event) {
      callbacks.get(id)?.(event);
    },
  };
  Object.defineProperty(window, "__shell", { value: Object.freeze(shell) });
  window.__double = {
    calls,
    listeners,
    push(event, payload) {
      for (const listener of listeners.filter((entry) => entry.event === event)) {
        shell.runCallback(listener.handler, { event, id: listener.eventId, payload });
      }
    },
    settle(sequence, outcome) {
      held.get(sequence)(outcome);
      held.delete(sequence);
    },
    plan(key, outcomes) {
      (plans[key] ??= []).push(...outcomes);
    },
  };
}

export async function openBrowser(dist = distFolder(), { timezoneId } = {}) {
  const server = await startPageServer(dist);
  const profile = mkdtempSync(join(tmpdir(), "pelmoranth-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.PELMORANTH_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: WINDOW_SIZES.big,
    ...(timezoneId && { timezoneId }),
  });
  // Generous: these are waits for something to happen, and a loaded machine is slow to do it.
  context.setDefaultTimeout(30_000);
  return {
    server,
    context,
    async close() {
      await context.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Opens a page (the reminder page unless `path` says otherwise) with its clock paused at
// START_TIME: nothing that waits on a timer happens until the test moves the clock. `realTime`
// leaves the page's clock alone. `answers` replaces the double's standing answer of a command.
export async function openReminderPage(
  browser,
  {
    plans = {},
    answers = {},
    size = "big",
    viewport = WINDOW_SIZES[size],
    colorScheme = "light",
    startTime = START_TIME,
    realTime = false,
    beforeLoad,
    path = "reminder.html",
  } = {},
) {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme });
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource"))
      errors.push(message.text());
  });
  page.on("response", (response) => {
    if (response.status() >= 400 && !response.url().endsWith("/favicon.ico"))
      errors.push(`${response.status()} ${response.url()}`);
  });
  if (!realTime) {
    // The clock runs from its installation until it is paused; start it well before the pause.
    await page.clock.install({ time: startTime - 60_000 });
    await page.clock.pauseAt(startTime);
  }
  await page.addInitScript(installShellDouble, { plans, answers });
  await beforeLoad?.(page);
  await page.goto(`${browser.server.origin}/${path}`);
  const shell = shellControls(page);
  return { page, shell, errors };
}

export function shellControls(page) {
  return {
    calls: (command) =>
      page.evaluate(
        (wanted) => window.__double.calls.filter((call) => !wanted || call.command === wanted),
        command,
      ),
    push: (event, payload) =>
      page.evaluate(([name, value]) => window.__double.push(name, value), [event, payload]),
    settle: (sequence, outcome) =>
      page.evaluate(([id, result]) => window.__double.settle(id, result), [sequence, outcome]),
    plan: (key, outcomes) =>
      page.evaluate(([name, list]) => window.__double.plan(name, list), [key, outcomes]),
    listeners: () =>
      page.evaluate(() => window.__double.listeners.map((listener) => listener.event)),
  };
}

export const command = (reminderId, phase, overrides = {}) => ({
  reminderId,
  phase,
  preview: false,
  characterSize: "big",
  squatCycles: phase === "squatting" ? 10 : 0,
  ...overrides,
});

// One browser for a test file; every page a test opens must end it without errors and is closed.
export function pageSuite(browserOptions) {
  let browser;
  let pages = [];
  before(async () => {
    browser = await openBrowser(distFolder(), browserOptions);
  });
  after(() => browser.close());
  afterEach(async () => {
    const opened = pages;
    pages = [];
    for (const { page } of opened) await page.close();
    assert.deepEqual(
      opened.flatMap(({ errors }) => errors),
      [],
    );
  });
  return async (options) => {
    const opened = await openReminderPage(browser, options);
    pages.push(opened);
    return opened;
  };
}
