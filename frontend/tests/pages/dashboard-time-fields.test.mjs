// The schedule's time fields in Settings and in onboarding step 2, typed into with real key
// events: what the user is typing survives every drawing that something else causes, until the
// user commits it (Enter or leaving the field) or leaves the field without a whole time.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { argumentsOf, dashboardSuite, snapshot } from "./dashboard-support.mjs";

const open = dashboardSuite();
// What the backend answers to the save of a start time of 10:30.
const SAVED = { save_settings: { value: snapshot({ settings: { startMinutes: 630 } }) } };

// Where the fields are, and how a committed start time shows that it was taken.
const PLACES = [
  {
    name: "Settings",
    async open() {
      const opened = await open({ answers: SAVED });
      await opened.page.getByRole("button", { name: "Open Settings" }).click();
      return opened;
    },
    // Settings saves every change at once.
    async committed({ page, shell }, minutes) {
      const saved = (await argumentsOf(shell, "save_settings")).map((args) => args.settings);
      assert.deepEqual(
        saved.map((settings) => settings.startMinutes),
        minutes === null ? [] : [minutes],
      );
      await page.locator(".save-status").getByText("Saved", { exact: true }).waitFor();
    },
    pushed: (settings) => snapshot({ settings }),
  },
  {
    name: "onboarding step 2",
    async open() {
      const opened = await open({
        shown: snapshot({ settings: { onboardingCompleted: false } }),
        answers: SAVED,
      });
      await opened.page.getByRole("button", { name: "Continue" }).click();
      await opened.page.locator("#step-2-title").waitFor();
      return opened;
    },
    // Onboarding keeps the change in its working copy, which Finish saves.
    async committed({ page, shell }, minutes) {
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("button", { name: "Finish" }).click();
      const [saved] = await argumentsOf(shell, "save_settings");
      assert.equal(saved.settings.startMinutes, minutes ?? 540);
    },
    pushed: (settings) => snapshot({ settings: { onboardingCompleted: false, ...settings } }),
  },
];

// Erases the field and types `text`, one key event per character.
async function typeInto(page, field, text) {
  await field.click();
  await page.keyboard.press("End");
  for (let erased = 0; erased < 5; erased++) await page.keyboard.press("Backspace");
  await page.keyboard.type(text);
}

for (const place of PLACES) {
  describe(`the start time in ${place.name}`, () => {
    test("a half-typed time stays through a pushed snapshot, and the whole time is taken", async () => {
      const { page, shell } = await place.open();
      const start = page.getByLabel("Start time");
      await typeInto(page, start, "10:");
      // A log made elsewhere: the backend pushes a snapshot, and the whole page is drawn again.
      await shell.push("dashboard-changed", place.pushed({}));
      assert.equal(await start.inputValue(), "10:");
      await page.keyboard.type("30");
      assert.equal(await start.inputValue(), "10:30");
      await shell.push("dashboard-changed", place.pushed({ intervalMinutes: 60 }));
      await page.keyboard.press("Tab");
      assert.equal(await start.inputValue(), "10:30");
      await place.committed({ page, shell }, 630);
    });

    test("a field left without a whole time shows the time in force and changes nothing", async () => {
      const { page, shell } = await place.open();
      const start = page.getByLabel("Start time");
      await typeInto(page, start, "7:");
      await shell.push("dashboard-changed", place.pushed({ endMinutes: 1080 }));
      assert.equal(await start.inputValue(), "7:");
      await page.keyboard.press("Tab");
      assert.equal(await start.inputValue(), "09:00");
      await place.committed({ page, shell }, null);
    });
  });
}

test("Settings: a time typed back to the stored one and left follows the snapshots again", async () => {
  const { page, shell } = await PLACES[0].open();
  const start = page.getByLabel("Start time");
  await typeInto(page, start, "09:00");
  await page.keyboard.press("Tab");
  await shell.push("dashboard-changed", snapshot({ settings: { startMinutes: 480 } }));
  assert.equal(await start.inputValue(), "08:00");
  assert.deepEqual(await argumentsOf(shell, "save_settings"), []);
});
