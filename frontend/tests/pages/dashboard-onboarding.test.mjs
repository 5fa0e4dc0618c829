// The first-run onboarding: its four steps, the working copy that only Finish saves, launch at
// login applied at once, the built-in character choice and the preview.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { argumentsOf, dashboardSuite, settings, snapshot } from "./dashboard-support.mjs";

const open = dashboardSuite();
const firstRun = snapshot({ settings: { onboardingCompleted: false } });
const openFlow = (options = {}) => open({ shown: firstRun, ...options });
const card = (page) => page.locator("section.onboarding-card");

async function goToStep(page, step) {
  for (let current = 1; current < step; current++)
    await page.getByRole("button", { name: "Continue" }).click();
  await page.locator(`#step-${step}-title`).waitFor();
}

describe("steps", () => {
  test("each step names the card, marks its progress and offers Back and Continue or Finish", async () => {
    const { page } = await openFlow();
    const STEPS = [
      [1, "Meet your movement reminder", "Welcome to Pelmoranth", ["Continue"]],
      [2, "Choose your schedule", "Step 2", ["Back", "Continue"]],
      [3, "Launch at Login", "Step 3", ["Back", "Continue"]],
      [4, "Try the reminder", "Step 4", ["Back", "Finish"]],
    ];
    for (const [step, title, label, buttons] of STEPS) {
      await page.getByRole("region", { name: title }).waitFor();
      const progress = page.getByRole("progressbar", { name: `Step ${step} of 4` });
      assert.deepEqual(
        await progress
          .locator(".step-progress__dot")
          .evaluateAll((dots) => dots.map((dot) => dot.dataset.active ?? null)),
        [1, 2, 3, 4].map((dot) => (dot <= step ? "true" : null)),
      );
      assert.equal(await card(page).locator(".eyebrow").textContent(), label);
      assert.deepEqual(await page.locator(".onboarding-actions button").allTextContents(), buttons);
      if (step < 4) await page.getByRole("button", { name: "Continue" }).click();
    }
    await page.getByRole("button", { name: "Back" }).click();
    await page.getByRole("region", { name: "Launch at Login" }).waitFor();
  });

  test("Finish saves the working copy once, with the schedule as left on step 2", async () => {
    const { page, shell } = await openFlow({ plans: { save_settings: ["hold"] } });
    await goToStep(page, 2);
    for (const name of ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday"]) {
      await page.getByRole("checkbox", { name, exact: true }).uncheck();
    }
    const start = page.getByLabel("Start time");
    await start.fill("22:00");
    await start.press("Enter");
    await page.getByLabel("Reminder interval").selectOption("45");
    assert.deepEqual(await shell.calls("save_settings"), []);
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Continue" }).click();
    const finish = page.getByRole("button", { name: "Finish" });
    await finish.click();
    await page.getByRole("button", { name: "Finishing…" }).click({ force: true });
    assert.deepEqual(await argumentsOf(shell, "save_settings"), [
      {
        settings: settings({
          activeDays: [],
          startMinutes: 1320,
          intervalMinutes: 45,
          onboardingCompleted: true,
        }),
      },
    ]);
    const [call] = await shell.calls("save_settings");
    await shell.settle(call.sequence, { value: snapshot() });
    await page.getByTestId("today-count").waitFor();
    assert.equal(
      await page.getByRole("button", { name: "Today" }).getAttribute("aria-pressed"),
      "true",
    );
  });

  test("a failed final save stays on step 4 with its text, and Finish can be pressed again", async () => {
    const { page, shell } = await openFlow({
      plans: {
        save_settings: [
          { error: { code: "validation", message: "intervalMinutes must be 45 or 60" } },
        ],
      },
    });
    await goToStep(page, 4);
    await page.getByRole("button", { name: "Finish" }).click();
    await page.getByRole("alert").getByText("intervalMinutes must be 45 or 60").waitFor();
    await page.getByRole("button", { name: "Finish" }).click();
    assert.equal((await shell.calls("save_settings")).length, 2);
  });
});

describe("launch at login and the character", () => {
  test("ticking the launch box calls set_launch_at_login at once and passes on its answer", async () => {
    const { page, shell } = await openFlow({
      plans: { set_launch_at_login: ["hold"] },
      answers: { save_settings: { value: snapshot() } },
    });
    await goToStep(page, 3);
    const toggle = page.getByRole("checkbox", { name: "Launch Pelmoranth at Login" });
    await toggle.check();
    assert.ok(await toggle.isDisabled());
    assert.ok(await page.getByRole("button", { name: "Continue" }).isDisabled());
    const [call] = await shell.calls("set_launch_at_login");
    assert.deepEqual(call.args, { enabled: true });
    await shell.settle(call.sequence, {
      value: snapshot({ settings: { onboardingCompleted: false, launchAtLogin: true } }),
    });
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Finish" }).click();
    assert.equal((await argumentsOf(shell, "save_settings"))[0].settings.launchAtLogin, true);
  });

  test("a failed launch change shows its text and what the system holds", async () => {
    const { page } = await openFlow({
      plans: {
        set_launch_at_login: [{ error: "failed to write the login entry" }],
        get_dashboard_snapshot: [{ value: firstRun }, { value: firstRun }],
      },
    });
    await goToStep(page, 3);
    const toggle = page.getByRole("checkbox", { name: "Launch Pelmoranth at Login" });
    await toggle.click();
    await page.getByRole("alert").getByText("failed to write the login entry").waitFor();
    await page.waitForFunction(
      () => !document.querySelector("[aria-label='Launch Pelmoranth at Login']").disabled,
    );
    assert.equal(await toggle.isChecked(), false);
  });

  test("the current built-in character is marked; another one is selected; a custom one marks Athlete Two", async () => {
    for (const [assets, marked] of [
      [{ kind: "builtin", characterId: "pelmoranth-athlete-one" }, "Use Athlete One"],
      [{ kind: "custom", characterId: "c0ffee00-0000-4000-8000-000000000001" }, "Use Athlete Two"],
    ]) {
      const { page, shell } = await openFlow({
        answers: { get_selected_character_assets: { value: { assets, warning: null } } },
      });
      await goToStep(page, 4);
      const choices = page.locator(".onboarding-character-choice");
      await page.getByRole("button", { name: marked, pressed: true }).waitFor();
      assert.deepEqual(
        await choices.evaluateAll((all) => all.map((choice) => choice.getAttribute("aria-label"))),
        ["Use Athlete Two", "Use Athlete One"],
      );
      assert.equal(await page.locator(".onboarding-character-selected-mark").count(), 1);
      await page.getByRole("button", { name: marked }).click();
      assert.deepEqual(await shell.calls("select_installed_character"), []);
    }
    const { page, shell } = await openFlow({
      plans: { select_installed_character: [{ value: null }, { error: "the library is busy" }] },
    });
    await goToStep(page, 4);
    await page.getByRole("button", { name: "Use Athlete One" }).click();
    await page.getByRole("button", { name: "Use Athlete One", pressed: true }).waitFor();
    await page.getByRole("button", { name: "Use Athlete Two" }).click();
    await page.getByRole("alert").getByText("the library is busy").waitFor();
    assert.equal(
      await page.getByRole("button", { name: "Use Athlete One" }).getAttribute("aria-pressed"),
      "true",
    );
    assert.deepEqual(await argumentsOf(shell, "select_installed_character"), [
      { characterId: "pelmoranth-athlete-one" },
      { characterId: "pelmoranth-athlete-two" },
    ]);
  });

  test("Play Preview waits for the character to be read and shows its progress", async () => {
    const { page, shell } = await openFlow({
      plans: { get_selected_character_assets: ["hold"], play_reminder_preview: ["hold"] },
    });
    await goToStep(page, 4);
    const preview = page.getByRole("button", { name: "Play Preview" });
    assert.ok(await preview.isDisabled());
    assert.ok(await page.getByRole("button", { name: "Finish" }).isDisabled());
    assert.equal(
      await page.locator(".onboarding-character-fieldset").getAttribute("aria-busy"),
      "true",
    );
    await shell.settle((await shell.calls("get_selected_character_assets"))[0].sequence, {
      error: "no character",
    });
    await page.getByRole("alert").getByText("no character").waitFor();
    await preview.click();
    assert.ok(await page.getByRole("button", { name: "Opening Preview…" }).isDisabled());
    await shell.settle((await shell.calls("play_reminder_preview"))[0].sequence, { value: null });
    await preview.waitFor();
  });
});
