// The reminder page's answers and its "reminder-panel-hidden" report after the walk-out.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { A, B, START_TIME, command, pageSuite } from "./harness.mjs";

const ACTION_ERROR = "Could not send the reminder action. Try again.";

const open = pageSuite();
const hiddenEmissions = async (shell) =>
  (await shell.calls("plugin:event|emit")).filter(
    (call) => call.args.event === "reminder-panel-hidden",
  );
const pauseAnimations = (page) =>
  page.evaluate(() => document.getAnimations().forEach((animation) => animation.pause()));
const buttonsDisabled = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll("section button")].map((button) => button.disabled),
  );

describe("reminder-panel-hidden", () => {
  test("the end of the walk-out animation sends it at once, and the fallback does not send it again", async () => {
    const { page, shell } = await open();
    await shell.push("reminder-animation-command", command(A, "walkingOut"));
    await page.waitForFunction(
      () => window.__double.calls.some((call) => call.args?.event === "reminder-panel-hidden"),
      undefined,
      { timeout: 30_000 },
    );
    const [emission] = await hiddenEmissions(shell);
    assert.deepEqual(emission.args, { event: "reminder-panel-hidden", payload: { reminderId: A } });
    assert.equal(emission.at, START_TIME, "sent by the animation's end, not by the fallback timer");
    await page.clock.runFor(3000);
    assert.equal((await hiddenEmissions(shell)).length, 1);
  });

  test("without the animation's end the fallback sends it 1400 ms after walkingOut arrived", async () => {
    const { page, shell } = await open();
    await shell.push("reminder-animation-command", command(A, "walkingOut"));
    await pauseAnimations(page);
    await page.clock.runFor(1399);
    assert.equal((await hiddenEmissions(shell)).length, 0);
    await page.clock.runFor(1);
    assert.deepEqual(
      (await hiddenEmissions(shell)).map((call) => call.at - START_TIME),
      [1400],
    );
    await page.clock.runFor(3000);
    assert.equal((await hiddenEmissions(shell)).length, 1);
  });

  test("a failed emission is retried every 100 ms until it succeeds", async () => {
    const failure = { error: "event emit failed" };
    const { page, shell } = await open({
      plans: { "plugin:event|emit reminder-panel-hidden": [failure, failure, failure] },
    });
    await shell.push("reminder-animation-command", command(A, "walkingOut"));
    await pauseAnimations(page);
    await page.clock.runFor(2400);
    const emissions = await hiddenEmissions(shell);
    assert.deepEqual(
      emissions.map((call) => call.at - START_TIME),
      [1400, 1500, 1600, 1700],
    );
    assert.deepEqual(
      emissions.map((call) => call.failed),
      [true, true, true, false],
    );
  });

  test("a command for another reminder or phase stops the retries", async () => {
    const failures = Array(20).fill({ error: "event emit failed" });
    const { page, shell } = await open({
      plans: { "plugin:event|emit reminder-panel-hidden": failures },
    });
    await shell.push("reminder-animation-command", command(A, "walkingOut"));
    await pauseAnimations(page);
    await page.clock.runFor(1600);
    assert.equal((await hiddenEmissions(shell)).length, 3);
    await shell.push("reminder-animation-command", command(A, "hidden"));
    await page.clock.runFor(2000);
    assert.equal((await hiddenEmissions(shell)).length, 3);

    await shell.push("reminder-animation-command", command(B, "walkingOut"));
    await pauseAnimations(page);
    await page.clock.runFor(1500);
    assert.equal((await hiddenEmissions(shell)).length, 5);
    await shell.push("reminder-animation-command", command(A, "walkingOut"));
    await pauseAnimations(page);
    await page.clock.runFor(1399);
    assert.equal((await hiddenEmissions(shell)).length, 5, "the old reminder's retries stopped");
    await page.clock.runFor(1);
    assert.deepEqual((await hiddenEmissions(shell)).at(-1).args.payload, { reminderId: A });
  });
});

describe("answering", () => {
  test("pressing twice sends one answer, and the buttons stay disabled after it succeeded", async () => {
    const { page, shell } = await open();
    await shell.push("reminder-animation-command", command(A, "idle"));
    await page.getByRole("button", { name: "Log 10 squats" }).click();
    await page.getByRole("button", { name: "Log 10 squats" }).click({ force: true });
    await page.getByRole("button", { name: "Dismiss reminder" }).click({ force: true });
    const answers = await shell.calls("respond_to_reminder");
    assert.deepEqual(
      answers.map((call) => call.args),
      [{ reminderId: A, response: "log" }],
    );
    assert.deepEqual(await buttonsDisabled(page), [true, true]);
  });

  test("a failed answer shows the error line and allows another press", async () => {
    const { page, shell } = await open({
      plans: {
        respond_to_reminder: [{ error: { code: "reminder", message: "no active reminder" } }],
      },
    });
    await shell.push("reminder-animation-command", command(A, "squatting"));
    await page.getByRole("button", { name: "Dismiss reminder" }).click();
    assert.equal(await page.getByRole("alert").textContent(), ACTION_ERROR);
    assert.deepEqual(await buttonsDisabled(page), [false, false]);
    await page.getByRole("button", { name: "Log 10 squats" }).click();
    assert.equal(await page.getByRole("alert").count(), 0);
    const answers = await shell.calls("respond_to_reminder");
    assert.deepEqual(
      answers.map((call) => call.args.response),
      ["dismiss", "log"],
    );
  });

  test("buttons ignore presses outside the actionable phases", async () => {
    const { page, shell } = await open();
    await shell.push("reminder-animation-command", command(A, "hidingHud"));
    await page.evaluate(() =>
      document.querySelectorAll("section button").forEach((button) => button.click()),
    );
    assert.equal((await shell.calls("respond_to_reminder")).length, 0);
  });

  test("a new reminder clears the previous one's pending answer and error; its late failure is dropped", async () => {
    const { page, shell } = await open({
      plans: { respond_to_reminder: [{ error: "refused" }, "hold"] },
    });
    await shell.push("reminder-animation-command", command(A, "idle"));
    await page.getByRole("button", { name: "Log 10 squats" }).click();
    assert.equal(await page.getByRole("alert").count(), 1);
    await page.getByRole("button", { name: "Dismiss reminder" }).click();
    assert.deepEqual(await buttonsDisabled(page), [true, true]);

    await shell.push("reminder-animation-command", command(B, "walkingIn"));
    assert.deepEqual(await buttonsDisabled(page), [false, false]);
    assert.equal(await page.getByRole("alert").count(), 0);
    const held = (await shell.calls("respond_to_reminder")).at(-1);
    await shell.settle(held.sequence, { error: "too late" });
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.deepEqual(await buttonsDisabled(page), [false, false]);
  });

  test("a failure that arrives after the panel moved on is dropped", async () => {
    const { page, shell } = await open({ plans: { respond_to_reminder: ["hold"] } });
    await shell.push("reminder-animation-command", command(A, "idle"));
    await page.getByRole("button", { name: "Log 10 squats" }).click();
    await shell.push("reminder-animation-command", command(A, "hidingHud"));
    const [held] = await shell.calls("respond_to_reminder");
    await shell.settle(held.sequence, { error: "failed" });
    assert.equal(await page.getByRole("alert").count(), 0);
    assert.deepEqual(await buttonsDisabled(page), [true, true]);
  });
});
