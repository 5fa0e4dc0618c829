// The Today view: the count and next-reminder lines, the midnight rollover, the manual log with
// its cooldown, pause and resume, and the count's pop.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { dashboardSuite, newYork, snapshot } from "./dashboard-support.mjs";

const open = dashboardSuite();
const logButton = (page) => page.locator(".today-log-button");

describe("what the view says", () => {
  test("the count reads snack for one and snacks otherwise", async () => {
    const { page, shell } = await open();
    const heading = page.getByRole("heading", { level: 1 });
    for (const [count, text] of [
      [0, "0 squat snacks today"],
      [1, "1 squat snack today"],
      [2, "2 squat snacks today"],
    ]) {
      await shell.push("dashboard-changed", snapshot({ todaySnackCount: count }));
      assert.equal(await heading.textContent(), text);
    }
    assert.equal(await heading.getAttribute("id"), "today-title");
    assert.equal(await page.getByRole("region", { name: "2 squat snacks today" }).count(), 1);
  });

  test("the next reminder line names today, tomorrow or the weekday, or the pause", async () => {
    const { page, shell } = await open();
    const status = page.locator(".today-status");
    const CASES = [
      [{ nextReminderMs: null }, "No reminders scheduled"],
      [{ nextReminderMs: newYork(2026, 1, 5, 21, 5) }, "Next reminder at 9:05 PM"],
      [{ nextReminderMs: newYork(2026, 1, 6, 0, 30) }, "Next reminder tomorrow at 12:30 AM"],
      [{ nextReminderMs: newYork(2026, 1, 7, 9, 0) }, "Next reminder Wednesday at 9:00 AM"],
      [{ nextReminderMs: 8.64e15 + 1 }, "No reminders scheduled"],
      [
        { nextReminderMs: newYork(2026, 1, 5, 11), pausedUntilMs: newYork(2026, 1, 6) },
        "Reminders paused until tomorrow",
      ],
      [
        { nextReminderMs: null, pausedUntilMs: newYork(2026, 1, 6) },
        "Reminders paused until tomorrow",
      ],
    ];
    for (const [fields, text] of CASES) {
      await shell.push("dashboard-changed", snapshot(fields));
      assert.equal(await status.textContent(), text, JSON.stringify(fields));
    }
    assert.equal(await status.getAttribute("aria-live"), "polite");
  });

  test("100 ms after midnight tomorrow's reminder becomes today's without a new snapshot", async () => {
    const { page } = await open({
      startTime: newYork(2026, 1, 5, 23, 59, 50),
      shown: snapshot({ nextReminderMs: newYork(2026, 1, 6, 9) }),
    });
    const status = page.locator(".today-status");
    await status.getByText("Next reminder tomorrow at 9:00 AM").waitFor();
    await page.clock.runFor(10_099);
    assert.equal(await status.textContent(), "Next reminder tomorrow at 9:00 AM");
    await page.clock.runFor(1);
    assert.equal(await status.textContent(), "Next reminder at 9:00 AM");
  });
});

describe("logging by hand", () => {
  test("two quick presses send one log; the button rests for 10 s under a shrinking cover", async () => {
    const { page, shell } = await open({ plans: { log_manual_squats: ["hold"] } });
    const button = logButton(page);
    await button.click();
    await button.click({ force: true });
    assert.equal(await button.getAttribute("aria-label"), "Logging 10 Squats");
    assert.equal(await button.textContent(), "Logging…");
    const calls = await shell.calls("log_manual_squats");
    assert.equal(calls.length, 1);
    assert.deepEqual(calls[0].args, {});
    await shell.settle(calls[0].sequence, { value: snapshot({ todaySnackCount: 1 }) });
    await page.getByText("1 squat snack today").waitFor();
    const cover = page.getByTestId("manual-log-cooldown");
    await cover.waitFor({ state: "attached" });
    assert.ok(await button.isDisabled());
    assert.equal(await button.getAttribute("aria-label"), "Log 10 Squats");
    assert.equal(await cover.getAttribute("aria-hidden"), "true");
    const style = await button.evaluate((element) => [
      getComputedStyle(element).opacity,
      element.className,
    ]);
    assert.deepEqual(style, ["1", "today-log-button today-log-button--cooldown"]);
    assert.deepEqual(
      await cover.evaluate((element) => {
        const [animation] = element.getAnimations();
        return [
          animation.animationName,
          animation.effect.getTiming().duration,
          getComputedStyle(element).backgroundColor,
        ];
      }),
      ["manual-log-cooldown", 10_000, "rgba(0, 0, 0, 0.15)"],
    );

    await page.getByRole("button", { name: "History" }).click();
    await page.clock.runFor(4000);
    await page.getByRole("button", { name: "Today" }).click();
    assert.equal(await cover.evaluate((element) => element.style.animationDelay), "-4000ms");
    const progress = await cover.evaluate(
      (element) => element.getAnimations()[0].effect.getComputedTiming().progress,
    );
    assert.ok(
      progress >= 0.4 && progress < 0.6,
      `the cover continues at ${progress} of its course`,
    );

    await page.clock.runFor(5999);
    assert.ok(await button.isDisabled());
    await page.clock.runFor(1);
    assert.ok(await button.isEnabled());
    assert.equal(await cover.count(), 0);
    await button.click();
    assert.equal((await shell.calls("log_manual_squats")).length, 2);
  });

  test("a failed log shows its text and leaves the button usable at once", async () => {
    const { page, shell } = await open({
      plans: {
        log_manual_squats: [
          { error: { code: "storage", message: "failed to log squats: disk full" } },
        ],
      },
    });
    await logButton(page).click();
    await page.getByRole("alert").getByText("failed to log squats: disk full").waitFor();
    assert.ok(await logButton(page).isEnabled());
    assert.equal(await page.getByTestId("manual-log-cooldown").count(), 0);
    await logButton(page).click();
    assert.equal((await shell.calls("log_manual_squats")).length, 2);
    await page.getByRole("alert").waitFor({ state: "detached" });
  });
});

describe("pause and resume", () => {
  test("pausing and resuming follow the snapshot, with their own labels while under way", async () => {
    const paused = snapshot({ pausedUntilMs: newYork(2026, 1, 6) });
    const { page, shell } = await open({
      plans: {
        pause_until_tomorrow: ["hold"],
        resume_reminders: [{ error: "Command resume_reminders not allowed" }],
      },
    });
    await page.getByRole("button", { name: "Pause Until Tomorrow" }).click();
    const pausing = page.getByRole("button", { name: "Pausing Reminders" });
    assert.equal(await pausing.textContent(), "Pausing…");
    assert.ok(await pausing.isDisabled());
    const [call] = await shell.calls("pause_until_tomorrow");
    await shell.settle(call.sequence, { value: paused });
    await page.getByRole("button", { name: "Resume Reminders" }).click();
    await page.getByRole("alert").getByText("Command resume_reminders not allowed").waitFor();
    assert.ok(await page.getByRole("button", { name: "Resume Reminders" }).isEnabled());
    assert.equal((await shell.calls("resume_reminders")).length, 1);
  });
});

describe("the count's pop", () => {
  test("a changed count pops the heading for 450 ms; the first showing does not", async () => {
    const { page, shell } = await open({ shown: snapshot({ todaySnackCount: 3 }) });
    const heading = page.getByTestId("today-count");
    await heading.getByText("3 squat snacks today").waitFor();
    assert.equal(await heading.getAttribute("class"), "today-count");
    await shell.push("dashboard-changed", snapshot({ todaySnackCount: 4 }));
    assert.equal(await heading.getAttribute("class"), "today-count today-count--changed");
    assert.equal(
      // The style, not the running animation: the animation plays on real time and may already
      // have ended on a busy machine, while the class follows the page's virtual clock.
      await heading.evaluate((element) => getComputedStyle(element).animationName),
      "today-count-pop",
    );
    await page.clock.runFor(449);
    assert.equal(await heading.getAttribute("class"), "today-count today-count--changed");
    await page.clock.runFor(1);
    assert.equal(await heading.getAttribute("class"), "today-count");
    await shell.push("dashboard-changed", snapshot({ todaySnackCount: 4, lifetimeSquatTotal: 40 }));
    assert.equal(await heading.getAttribute("class"), "today-count");
  });
});
