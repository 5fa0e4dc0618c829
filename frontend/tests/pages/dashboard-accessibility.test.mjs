// Every dashboard view and onboarding step in light and dark, at the main window's size and at
// its minimum: no serious or critical axe-core finding, 44 px targets, nothing wider than the
// window, a screenshot of each kept in the build tree's test artefacts; and the keyboard path
// through the views with a visible focus ring.

import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { describe, test } from "node:test";
import { artifactsFolder } from "./harness.mjs";
import {
  MAIN_WINDOW,
  MAIN_WINDOW_MINIMUM,
  MONDAY,
  dashboardSuite,
  log,
  newYork,
  snapshot,
} from "./dashboard-support.mjs";

const open = dashboardSuite();
const axeSource = readFileSync(
  createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
  "utf8",
);
const screenshots = join(artifactsFolder(), "dashboard");
mkdirSync(screenshots, { recursive: true });

const busyWeek = snapshot({
  todaySnackCount: 2,
  lifetimeSquatTotal: 130,
  nextReminderMs: newYork(2026, 1, 5, 11),
  logs: [
    "2026-01-05",
    "2026-01-05",
    "2026-01-06",
    "2026-01-07",
    "2026-01-07",
    "2026-01-07",
    "2026-01-09",
  ].map(log),
  warning: "The selected character could not be loaded; Athlete Two stands in.",
});
const update = {
  update: {
    version: "0.2.0",
    body: "Faster reminders.\nA clearer history chart.",
    date: "2026-05-04",
  },
  installStatus: "available",
  error: null,
  revision: 1,
};

// The clock runs from Monday morning, so that the pages' own timers work while axe-core runs.
const openAt = (options) =>
  open({ realTime: true, beforeLoad: (page) => page.clock.install({ time: MONDAY }), ...options });

async function seriousFindings(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const { violations } = await window.axe.run(document, { resultTypes: ["violations"] });
    return violations
      .filter((violation) => ["serious", "critical"].includes(violation.impact))
      .map(({ id, impact, nodes }) => ({
        id,
        impact,
        targets: nodes.map((node) => node.target.join(" ")),
      }));
  });
}

// Visible controls less than 44 px high, and content wider than the window.
const layoutFaults = (page) =>
  page.evaluate(() => {
    const small = [...document.querySelectorAll("button, input, select, a[href]")]
      .filter((element) => element.checkVisibility())
      .map((element) => [element, element.getBoundingClientRect()])
      .filter(([, box]) => box.height < 44)
      .map(([element, box]) => `${element.outerHTML.slice(0, 60)} ${box.width}x${box.height}`);
    const overflow = document.documentElement.scrollWidth > document.documentElement.clientWidth;
    return { small, overflow };
  });

async function check(page, name, scheme, size) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({
    path: join(screenshots, `${name}-${scheme}-${size.width}x${size.height}.png`),
    fullPage: true,
  });
  assert.deepEqual(
    await layoutFaults(page),
    { small: [], overflow: false },
    `${name} ${scheme} ${size.width}`,
  );
  assert.deepEqual(await seriousFindings(page), [], `${name} ${scheme} ${size.width}`);
}

for (const scheme of ["light", "dark"]) {
  for (const size of [MAIN_WINDOW, MAIN_WINDOW_MINIMUM]) {
    describe(`${scheme} at ${size.width} by ${size.height}`, () => {
      test("every dashboard view and the update prompt", async () => {
        const { page } = await openAt({ viewport: size, colorScheme: scheme, shown: busyWeek });
        await page.getByTestId("today-count").waitFor();
        for (const [view, button] of [
          ["today", "Today"],
          ["history", "History"],
          ["character", "Character"],
          ["settings", "Open Settings"],
        ]) {
          await page.getByRole("button", { name: button, exact: true }).click();
          await check(page, view, scheme, size);
        }
        await page.getByRole("button", { name: "Today" }).click();
        await page.evaluate((value) => {
          window.__double.plan("get_available_update", [{ value }]);
          window.__double.push("update-available", value.update);
        }, update);
        await page.getByRole("region", { name: "Update 0.2.0 available" }).waitFor();
        await check(page, "update-prompt", scheme, size);
      });

      test("every onboarding step and the start failure", async () => {
        const { page } = await openAt({
          viewport: size,
          colorScheme: scheme,
          shown: snapshot({ settings: { onboardingCompleted: false } }),
        });
        for (let step = 1; step <= 4; step++) {
          await page.locator(`#step-${step}-title`).waitFor();
          if (step === 4)
            await page.getByRole("button", { name: "Use Athlete Two", pressed: true }).waitFor();
          await check(page, `onboarding-${step}`, scheme, size);
          if (step < 4) await page.getByRole("button", { name: "Continue" }).click();
        }
        const failed = await openAt({
          viewport: size,
          colorScheme: scheme,
          plans: {
            get_dashboard_snapshot: [
              { error: { code: "storage", message: "failed to read settings.json" } },
            ],
          },
        });
        await failed.page.getByRole("button", { name: "Try Again" }).waitFor();
        await check(failed.page, "start-failure", scheme, size);
      });
    });
  }
}

describe("the keyboard", () => {
  const focused = (page) =>
    page.evaluate(() => {
      const element = document.activeElement;
      const ringed =
        element.type === "checkbox" && element.closest(".weekday-option")
          ? element.closest(".weekday-option")
          : element;
      const style = getComputedStyle(ringed);
      return {
        name:
          element.getAttribute("aria-label") ??
          element.labels?.[0]?.textContent ??
          element.textContent,
        ring:
          style.outlineStyle === "solid" &&
          style.outlineWidth === "2px" &&
          style.boxShadow !== "none",
      };
    });
  async function tabThrough(page, count) {
    await page.bringToFront();
    const path = [];
    for (let index = 0; index < count; index++) {
      await page.keyboard.press("Tab");
      path.push(await focused(page));
    }
    assert.ok(
      path.every((stop) => stop.ring),
      JSON.stringify(path.filter((stop) => !stop.ring)),
    );
    return path.map((stop) => stop.name);
  }

  test("Today and Settings are reached in reading order, each stop with a focus ring", async () => {
    const { page } = await openAt({});
    await page.getByTestId("today-count").waitFor();
    assert.deepEqual(await tabThrough(page, 6), [
      "Today",
      "History",
      "Character",
      "Open Settings",
      "Log 10 Squats",
      "Pause Until Tomorrow",
    ]);
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Enter");
    await page.locator("#settings-title").waitFor();
    assert.deepEqual(await tabThrough(page, 16), [
      "Play Preview",
      "Monday",
      "Tuesday",
      "Wednesday",
      "Thursday",
      "Friday",
      "Saturday",
      "Sunday",
      "Start time",
      "End time",
      "Reminder interval",
      "Reminder character size",
      "Launch Pelmoranth at Login",
      "Support",
      "Privacy",
      "Check for Updates",
    ]);
  });

  test("History's navigation and the onboarding footer are reachable", async () => {
    const { page } = await openAt({});
    await page.getByRole("button", { name: "History" }).click();
    await page.getByRole("button", { name: "Previous Week" }).focus();
    await page.keyboard.press("Enter");
    assert.deepEqual(await tabThrough(page, 2), ["Current Week", "Next Week"]);
    const first = await openAt({ shown: snapshot({ settings: { onboardingCompleted: false } }) });
    await first.page.locator("#step-1-title").waitFor();
    assert.deepEqual(await tabThrough(first.page, 1), ["Continue"]);
    await first.page.keyboard.press("Enter");
    await first.page.locator("#step-2-title").waitFor();
  });

  test("the forward button keeps the focus from step to step, so Enter walks on", async () => {
    const { page } = await openAt({
      shown: snapshot({ settings: { onboardingCompleted: false } }),
    });
    await page.locator("#step-1-title").waitFor();
    await page.getByRole("button", { name: "Continue" }).focus();
    for (const [step, forward] of [
      [2, "Continue"],
      [3, "Continue"],
      [4, "Finish"],
    ]) {
      await page.keyboard.press("Enter");
      await page.locator(`#step-${step}-title`).waitFor();
      assert.deepEqual(await focused(page), { name: forward, ring: true });
    }
  });
});
