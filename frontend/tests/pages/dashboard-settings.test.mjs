// The Settings view: every change saved at once with the whole record, batches of overlapping
// saves with their corrective save, rollback of the failed control only, launch at login, and
// the footer's actions.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { argumentsOf, dashboardSuite, settings, snapshot } from "./dashboard-support.mjs";

const open = dashboardSuite();

async function openSettings(options) {
  const opened = await open(options);
  await opened.page.getByRole("button", { name: "Open Settings" }).click();
  return opened;
}

const saves = async (shell) =>
  (await argumentsOf(shell, "save_settings")).map((args) => args.settings);
const answer = (overrides) => ({ value: snapshot({ settings: overrides }) });
const saveStatus = (page) => page.locator(".save-status").textContent();
const day = (page, name) => page.getByRole("checkbox", { name, exact: true });

describe("saving each change", () => {
  test("ticking Saturday saves the whole record at once and reports Saving… then Saved", async () => {
    const { page, shell } = await openSettings({ plans: { save_settings: ["hold"] } });
    assert.equal(await saveStatus(page), "Saved");
    await day(page, "Saturday").check();
    assert.equal(await saveStatus(page), "Saving…");
    assert.ok(await day(page, "Saturday").isDisabled());
    assert.deepEqual(await saves(shell), [settings({ activeDays: [1, 2, 3, 4, 5, 6] })]);
    const [call] = await shell.calls("save_settings");
    await shell.settle(call.sequence, answer({ activeDays: [1, 2, 3, 4, 5, 6] }));
    await page.getByText("Saved", { exact: true }).waitFor();
    assert.ok(await day(page, "Saturday").isChecked());
    assert.ok(await day(page, "Saturday").isEnabled());
  });

  test("two overlapping saves form a batch; Monday's failure is restored by one more save", async () => {
    const { page, shell } = await openSettings({
      plans: { save_settings: ["hold", "hold", "hold"] },
    });
    await day(page, "Monday").uncheck();
    await day(page, "Tuesday").uncheck();
    const [monday, tuesday] = await shell.calls("save_settings");
    assert.deepEqual(monday.args.settings.activeDays, [2, 3, 4, 5]);
    assert.deepEqual(tuesday.args.settings.activeDays, [3, 4, 5]);
    await shell.settle(monday.sequence, {
      error: { code: "storage", message: "failed to save settings: disk full" },
    });
    await page.getByRole("alert").getByText("failed to save settings: disk full").waitFor();
    assert.ok(await day(page, "Monday").isChecked(), "Monday returns to its old state at once");
    assert.ok(await day(page, "Monday").isDisabled());
    assert.equal((await shell.calls("save_settings")).length, 2);

    await shell.settle(tuesday.sequence, answer({ activeDays: [3, 4, 5] }));
    const calls = await shell.calls("save_settings");
    assert.equal(calls.length, 3);
    assert.deepEqual(calls[2].args.settings, settings({ activeDays: [1, 3, 4, 5] }));
    assert.ok(await day(page, "Monday").isDisabled(), "Monday waits for the corrective save");
    assert.ok(!(await day(page, "Tuesday").isChecked()));
    await shell.settle(calls[2].sequence, answer({ activeDays: [1, 3, 4, 5] }));
    await page.getByText("Saved", { exact: true }).waitFor();
    assert.ok((await day(page, "Monday").isEnabled()) && (await day(page, "Monday").isChecked()));
    assert.ok(!(await day(page, "Tuesday").isChecked()));
  });

  test("a single failed interval save returns the select to its old value and sends nothing more", async () => {
    const { page, shell } = await openSettings({
      plans: { save_settings: [{ error: "Command save_settings not allowed" }] },
    });
    const interval = page.getByLabel("Reminder interval");
    assert.deepEqual(await interval.locator("option").allTextContents(), [
      "Every 45 minutes",
      "Every 60 minutes",
    ]);
    await interval.selectOption("45");
    await page.getByRole("alert").getByText("Command save_settings not allowed").waitFor();
    assert.equal(await interval.inputValue(), "60");
    assert.ok(await interval.isEnabled());
    assert.deepEqual(await saves(shell), [settings({ intervalMinutes: 45 })]);
  });

  test("a pushed snapshot during a pending start time save: the field keeps the user's value, and a failure shows the snapshot's", async () => {
    const { page, shell } = await openSettings({ plans: { save_settings: ["hold"] } });
    const start = page.getByLabel("Start time");
    await start.fill("07:30");
    await start.press("Enter");
    const [call] = await shell.calls("save_settings");
    assert.equal(call.args.settings.startMinutes, 450);
    await shell.push(
      "dashboard-changed",
      snapshot({ settings: { startMinutes: 600, intervalMinutes: 45 } }),
    );
    assert.equal(await start.inputValue(), "07:30");
    assert.equal(await page.getByLabel("Reminder interval").inputValue(), "45");
    await shell.settle(call.sequence, { error: "disk full" });
    await page.getByRole("alert").getByText("disk full").waitFor();
    assert.equal(await start.inputValue(), "10:00");
    assert.ok(await start.isEnabled());
  });

  test("partial times change nothing; a window over midnight is saved as typed", async () => {
    const { page, shell } = await openSettings({
      plans: {
        save_settings: [
          answer({ startMinutes: 1320 }),
          answer({ startMinutes: 1320, endMinutes: 360 }),
        ],
      },
    });
    const start = page.getByLabel("Start time");
    const end = page.getByLabel("End time");
    for (const text of ["9:", "24:00", "09:60", "9:00"]) {
      await start.fill(text);
      await start.press("Enter");
      assert.equal(await start.inputValue(), "09:00", text);
    }
    assert.deepEqual(await saves(shell), []);
    await start.fill("22:00");
    await start.press("Enter");
    await end.fill("06:00");
    await end.press("Enter");
    const sent = await saves(shell);
    assert.deepEqual(
      sent.map(({ startMinutes, endMinutes }) => [startMinutes, endMinutes]),
      [
        [1320, 1020],
        [1320, 360],
      ],
    );
    await page.getByText("Saved", { exact: true }).waitFor();
    assert.deepEqual([await start.inputValue(), await end.inputValue()], ["22:00", "06:00"]);
  });

  test("the character size offers both sizes with their pixels and saves the choice", async () => {
    const { page, shell } = await openSettings({
      answers: { save_settings: answer({ characterSize: "small" }) },
    });
    const size = page.getByLabel("Reminder character size");
    assert.deepEqual(await size.locator("option").allTextContents(), [
      "Small (128 × 128)",
      "Big (256 × 256)",
    ]);
    await size.selectOption("small");
    assert.deepEqual(await saves(shell), [settings({ characterSize: "small" })]);
    await page.getByText("Saved", { exact: true }).waitFor();
    assert.equal(await size.inputValue(), "small");
  });
});

describe("launch at login", () => {
  test("a change is sent at once and the answer's value is shown", async () => {
    const { page, shell } = await openSettings({ plans: { set_launch_at_login: ["hold"] } });
    const toggle = page.getByRole("checkbox", { name: "Launch Pelmoranth at Login" });
    await toggle.check();
    assert.ok(await toggle.isDisabled());
    const [call] = await shell.calls("set_launch_at_login");
    assert.deepEqual(call.args, { enabled: true });
    await shell.settle(call.sequence, answer({ launchAtLogin: true }));
    await page.waitForFunction(
      () => !document.querySelector("[aria-label='Launch Pelmoranth at Login']").disabled,
    );
    assert.ok(await toggle.isChecked());
  });

  const FAILURES = [
    ["the system still holds the entry", true, true],
    ["the system holds none", false, false],
  ];
  for (const [what, held, shown] of FAILURES) {
    test(`a failed change reads the snapshot again and shows what it holds: ${what}`, async () => {
      const { page, shell } = await openSettings({
        shown: snapshot({ settings: { launchAtLogin: true } }),
        plans: {
          set_launch_at_login: [
            { error: { code: "launch_at_login", message: "failed to remove the login entry" } },
          ],
          get_dashboard_snapshot: [
            { value: snapshot({ settings: { launchAtLogin: true } }) },
            { value: snapshot({ settings: { launchAtLogin: held } }) },
          ],
        },
      });
      const toggle = page.getByRole("checkbox", { name: "Launch Pelmoranth at Login" });
      await toggle.click();
      await page.getByRole("alert").getByText("failed to remove the login entry").waitFor();
      await page.waitForFunction(
        () => !document.querySelector("[aria-label='Launch Pelmoranth at Login']").disabled,
      );
      assert.equal(await toggle.isChecked(), shown);
      assert.equal((await shell.calls("get_dashboard_snapshot")).length, 2);
    });
  }
});

// Whether the view's error text lies in the visible part of the window, below the sticky toolbar.
const errorInSight = (page) =>
  page.locator(".settings-view > .inline-error").evaluate((error) => {
    const box = error.getBoundingClientRect();
    const toolbar = document.querySelector(".app-toolbar").getBoundingClientRect();
    return box.top >= toolbar.bottom && box.bottom <= window.innerHeight;
  });

describe("heading and footer", () => {
  const FOOTER_FAILURES = [
    { action: "Support", role: "link", plan: "plugin:opener|open_url" },
    { action: "Check for Updates", role: "button", plan: "check_for_updates" },
  ];
  for (const { action, role, plan } of FOOTER_FAILURES) {
    test(`a failed ${action} brings its error into view`, async () => {
      const { page } = await openSettings({
        plans: { [plan]: [{ error: { code: "network", message: `${action} failed` } }] },
      });
      await page.getByRole("group", { name: "About" }).getByRole(role, { name: action }).click();
      await page.getByRole("alert").getByText(`${action} failed`).waitFor();
      assert.ok(await errorInSight(page));
    });
  }

  test("Play Preview, the two links and Check for Updates show their progress and failures", async () => {
    const { page, shell } = await openSettings({
      plans: {
        play_reminder_preview: ["hold"],
        check_for_updates: ["hold"],
        "plugin:opener|open_url": [
          { value: null },
          { error: "Command plugin:opener|open_url not allowed" },
        ],
      },
    });
    await page.getByRole("button", { name: "Play Preview" }).click();
    assert.ok(await page.getByRole("button", { name: "Opening…" }).isDisabled());
    await shell.settle((await shell.calls("play_reminder_preview"))[0].sequence, { value: null });
    await page.getByRole("button", { name: "Play Preview" }).waitFor();

    const footer = page.getByRole("group", { name: "About" });
    await footer.getByRole("link", { name: "Support" }).click();
    await footer.getByRole("link", { name: "Privacy" }).click();
    assert.deepEqual(await argumentsOf(shell, "plugin:opener|open_url"), [
      { url: "https://www.pelmoranth.com/support" },
      { url: "https://www.pelmoranth.com/privacy" },
    ]);
    await page.getByRole("alert").getByText("Command plugin:opener|open_url not allowed").waitFor();
    assert.equal(new URL(page.url()).pathname, "/index.html");

    await footer.getByRole("button", { name: "Check for Updates" }).click();
    await page.getByRole("alert").waitFor({ state: "detached" });
    assert.ok(await footer.getByRole("button", { name: "Checking…" }).isDisabled());
    assert.deepEqual(await argumentsOf(shell, "check_for_updates"), [{ manual: true }]);
    await shell.settle((await shell.calls("check_for_updates"))[0].sequence, { value: null });
    await footer.getByRole("button", { name: "Check for Updates" }).waitFor();
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.equal(
      await page.locator(".settings-footer__version").textContent(),
      "Pelmoranth Version 0.1.6",
    );
  });
});
