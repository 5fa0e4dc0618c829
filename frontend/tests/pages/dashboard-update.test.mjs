// The update prompt and its watcher: which answers may show the prompt (the revision rule),
// "Later", warnings that mention updates, polling while an install is queued, and the prompt's
// texts and install button.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { LISTEN, argumentsOf, dashboardSuite } from "./dashboard-support.mjs";

const open = dashboardSuite();
const update = (overrides = {}, info = {}) => ({
  update: { version: "0.2.0", body: "Faster reminders.", date: "2026-05-04T10:00:00Z", ...info },
  installStatus: "available",
  error: null,
  revision: 1,
  ...overrides,
});
const prompt = (page) => page.getByRole("region", { name: /^Update .* available$/ });
const reads = async (shell) => (await shell.calls("get_available_update")).length;

describe("the revision rule", () => {
  test("after Later, the same revision stays hidden; a raised one shows the prompt again", async () => {
    const { page, shell } = await open({ plans: { get_available_update: [{ value: update() }] } });
    await prompt(page).waitFor();
    await prompt(page).getByRole("button", { name: "Later" }).click();
    await prompt(page).waitFor({ state: "detached" });
    await shell.plan("get_available_update", [{ value: update() }]);
    await shell.push("update-available", update().update);
    await page.clock.runFor(1);
    assert.equal(await reads(shell), 2);
    assert.equal(await prompt(page).count(), 0);
    await shell.plan("get_available_update", [{ value: update({ revision: 2 }) }]);
    await shell.push("update-available", update().update);
    await prompt(page).waitFor();
  });

  test("an answer with a lower revision than the one shown is ignored; another version is not", async () => {
    const { page, shell } = await open({
      plans: {
        get_available_update: [
          { value: update({ revision: 5 }) },
          { value: update({ revision: 4 }, { version: "0.1.9" }) },
          { value: update({ revision: 5 }, { version: "0.2.1" }) },
        ],
      },
    });
    await page.getByRole("heading", { name: "Update 0.2.0 available" }).waitFor();
    await shell.push("update-available", null);
    await page.clock.runFor(1);
    assert.equal(await page.getByRole("heading", { name: "Update 0.2.0 available" }).count(), 1);
    await shell.push("update-available", null);
    await page.getByRole("heading", { name: "Update 0.2.1 available" }).waitFor();
  });

  test("an answer begun before an update-available event is dropped for a new read", async () => {
    const { page, shell } = await open({
      plans: {
        get_available_update: ["hold", { value: update({ revision: 2 }, { version: "0.3.0" }) }],
      },
    });
    const [first] = await shell.calls("get_available_update");
    await shell.push("update-available", null);
    await shell.settle(first.sequence, { value: update() });
    await page.getByRole("heading", { name: "Update 0.3.0 available" }).waitFor();
    assert.equal(await reads(shell), 2);
  });
});

describe("warnings and polling", () => {
  test("a warning that mentions updates clears Later and reads; another warning does not read", async () => {
    const { page, shell } = await open({ plans: { get_available_update: [{ value: update() }] } });
    await prompt(page).getByRole("button", { name: "Later" }).click();
    await shell.push("application-warning", "reminder panel setup failed: no display");
    await page.clock.runFor(1);
    assert.equal(await reads(shell), 1);
    await shell.plan("get_available_update", [
      { value: update({ revision: 2, error: "Update installation failed: signature mismatch" }) },
    ]);
    await shell.push("application-warning", "Update installation failed: signature mismatch");
    await prompt(page)
      .getByRole("alert")
      .getByText("Update installation failed: signature mismatch")
      .waitFor();
    assert.equal(await reads(shell), 2);
  });

  test("while the install is queued the watcher reads every 250 ms and the button follows the status", async () => {
    const { page, shell } = await open({
      plans: {
        get_available_update: [
          { value: update() },
          { value: update({ installStatus: "deferredUntilReminder", revision: 2 }) },
          { value: update({ installStatus: "deferredUntilReminder", revision: 2 }) },
          { value: update({ installStatus: "installing", revision: 3 }) },
          { value: update({ installStatus: "installedAwaitingRestart", revision: 4 }) },
          { value: update({ installStatus: "available", revision: 5 }) },
        ],
        install_update: ["hold"],
      },
    });
    const install = prompt(page).getByRole("button", { name: "Install and Restart" });
    await install.click();
    const pending = prompt(page).getByRole("button", { name: "Installing update…" });
    assert.ok(await pending.isDisabled());
    assert.ok(await prompt(page).getByRole("button", { name: "Later" }).isDisabled());
    assert.deepEqual(await argumentsOf(shell, "install_update"), [{ version: "0.2.0" }]);
    await shell.settle((await shell.calls("install_update"))[0].sequence, {
      value: "deferredUntilReminder",
    });
    await prompt(page).getByRole("button", { name: "Queued until reminder closes" }).waitFor();
    assert.equal(await reads(shell), 2);
    for (const [label, count] of [
      ["Queued until reminder closes", 3],
      ["Installing update…", 4],
      ["Installed — restart when reminder closes", 5],
      ["Install and Restart", 6],
    ]) {
      await page.clock.runFor(250);
      assert.equal(await reads(shell), count);
      await prompt(page).getByRole("button", { name: label }).waitFor();
    }
    await page.clock.runFor(1000);
    assert.equal(await reads(shell), 6, "no polling once the status is available again");
  });

  test("a failed read shows the retry text and tries again every 250 ms", async () => {
    const { page, shell } = await open({
      plans: {
        get_available_update: [{ error: "offline" }, { error: "offline" }, { value: null }],
      },
    });
    const banner = page.locator(".shell-warning", {
      hasText: "Update status unavailable. Retrying…",
    });
    await banner.waitFor();
    await page.clock.runFor(250);
    assert.equal(await reads(shell), 2);
    await page.clock.runFor(250);
    await banner.waitFor({ state: "detached" });
    assert.equal(await reads(shell), 3);
  });

  test("a refused subscription is retried every 250 ms and nothing is read before it is granted", async () => {
    const { page, shell } = await open({
      plans: {
        [`${LISTEN} update-available`]: [{ error: "no" }],
        get_available_update: [{ value: update() }],
      },
    });
    await page.getByText("Update status unavailable. Retrying…").waitFor();
    assert.equal(await reads(shell), 0);
    await page.clock.runFor(250);
    await prompt(page).waitFor();
  });
});

describe("the prompt", () => {
  const TEXTS = [
    [
      { date: "2026-05-04T10:00:00Z", body: "  Faster reminders.\nFixes.  " },
      "Released May 4, 2026",
      "Faster reminders.\nFixes.",
    ],
    [{ date: "soon", body: "" }, "Released soon", "Release notes are not available."],
    [{ date: "2026-02-30", body: null }, "Released 2026-02-30", "Release notes are not available."],
    [{ date: null, body: "   " }, null, "Release notes are not available."],
  ];
  for (const [info, released, notes] of TEXTS) {
    test(`date ${info.date} and notes ${JSON.stringify(info.body)}`, async () => {
      const { page } = await open({
        plans: { get_available_update: [{ value: update({}, info) }] },
      });
      await prompt(page).waitFor();
      assert.equal(await prompt(page).locator(".eyebrow").textContent(), "Software update");
      assert.equal(await page.locator(".update-prompt__date").count(), released ? 1 : 0);
      if (released)
        assert.equal(await page.locator(".update-prompt__date").textContent(), released);
      assert.equal(
        await page.locator(".update-prompt__notes").evaluate((element) => element.textContent),
        notes,
      );
    });
  }

  test("a failed install shows its text and offers the buttons again", async () => {
    const { page, shell } = await open({
      plans: {
        get_available_update: [{ value: update() }, { value: update() }, { value: update() }],
        install_update: [
          { error: { code: "update", message: "The installer signature is not valid." } },
          { error: 7 },
        ],
      },
    });
    await prompt(page).getByRole("button", { name: "Install and Restart" }).click();
    await prompt(page)
      .getByRole("alert")
      .getByText("The installer signature is not valid.")
      .waitFor();
    assert.ok(await prompt(page).getByRole("button", { name: "Later" }).isEnabled());
    await prompt(page).getByRole("button", { name: "Install and Restart" }).click();
    await prompt(page).getByRole("alert").getByText("Update installation failed").waitFor();
    assert.equal(await reads(shell), 3);
  });

  test("the prompt also shows over onboarding", async () => {
    const { page } = await open({
      shown: (await import("./dashboard-support.mjs")).snapshot({
        settings: { onboardingCompleted: false },
      }),
      plans: { get_available_update: [{ value: update() }] },
    });
    await prompt(page).waitFor();
    await page.getByRole("heading", { name: "Meet your movement reminder" }).waitFor();
  });
});
