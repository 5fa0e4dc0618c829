// The dashboard's shell: the feed and its read token, command answers against pushed snapshots,
// the four screens, navigation and the banners.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { LISTEN, dashboardSuite, snapshot } from "./dashboard-support.mjs";

const open = dashboardSuite();
const countText = (page) => page.getByTestId("today-count").textContent();
const dashboardListens = async (shell) =>
  (await shell.calls(LISTEN)).filter((call) => call.args.event === "dashboard-changed");

describe("the feed", () => {
  test("loads behind a spinner, subscribing before it reads", async () => {
    const { page, shell } = await open({ plans: { get_dashboard_snapshot: ["hold"] } });
    const status = page.getByRole("status");
    await status.getByText("Loading Pelmoranth…").waitFor();
    assert.equal(await page.locator(".loading-indicator").getAttribute("aria-hidden"), "true");
    const [read] = await shell.calls("get_dashboard_snapshot");
    const [listen] = await dashboardListens(shell);
    assert.ok(listen.sequence < read.sequence);
    assert.deepEqual(read.args, {});
    await shell.settle(read.sequence, { value: snapshot({ todaySnackCount: 2 }) });
    assert.equal(await countText(page), "2 squat snacks today");
  });

  test("a pushed snapshot beats the read under way, whose answer is dropped", async () => {
    const { page, shell } = await open({ plans: { get_dashboard_snapshot: ["hold"] } });
    await page.getByRole("status").waitFor();
    const [read] = await shell.calls("get_dashboard_snapshot");
    await shell.push("dashboard-changed", snapshot({ todaySnackCount: 5 }));
    assert.equal(await countText(page), "5 squat snacks today");
    await shell.settle(read.sequence, { value: snapshot({ todaySnackCount: 1 }) });
    await page.clock.runFor(1);
    assert.equal(await countText(page), "5 squat snacks today");
  });

  test("a refused subscription still reads; the banner's Retry subscribes and reads again", async () => {
    const { page, shell } = await open({
      plans: {
        [`${LISTEN} dashboard-changed`]: [{ error: "Command plugin:event|listen not allowed" }],
      },
    });
    const banner = page.locator(".shell-warning", {
      hasText: "Command plugin:event|listen not allowed",
    });
    await banner.waitFor();
    assert.equal(await banner.getAttribute("role"), "alert");
    assert.equal(await countText(page), "0 squat snacks today");
    assert.equal((await shell.calls("get_dashboard_snapshot")).length, 1);

    await banner.getByRole("button", { name: "Retry" }).click();
    await banner.waitFor({ state: "detached" });
    assert.equal((await dashboardListens(shell)).length, 2);
    assert.equal((await shell.calls("get_dashboard_snapshot")).length, 2);
    await shell.push("dashboard-changed", snapshot({ todaySnackCount: 3 }));
    assert.equal(await countText(page), "3 squat snacks today");
  });

  const START_FAILURES = [
    [
      "a command error record",
      { code: "storage", message: "failed to read settings" },
      "failed to read settings",
    ],
    [
      "a refusal text",
      "Command get_dashboard_snapshot not allowed",
      "Command get_dashboard_snapshot not allowed",
    ],
    ["anything else", 42, "An unknown dashboard error occurred"],
  ];
  for (const [what, error, message] of START_FAILURES) {
    test(`a first read failing with ${what} shows the start failure; Try Again loads again`, async () => {
      const { page } = await open({ plans: { get_dashboard_snapshot: [{ error }, "hold"] } });
      await page.getByRole("heading", { name: "Pelmoranth could not open" }).waitFor();
      assert.equal(await page.getByRole("alert").textContent(), message);
      assert.equal(await page.locator(".state-mark").textContent(), "!");
      await page.getByRole("button", { name: "Try Again" }).click();
      await page.getByRole("status").getByText("Loading Pelmoranth…").waitFor();
    });
  }

  test("a failed read while a snapshot is on view keeps the dashboard under an error banner", async () => {
    const { page, shell } = await open({
      plans: {
        [`${LISTEN} dashboard-changed`]: [{ error: "no events" }],
        get_dashboard_snapshot: [
          { value: snapshot({ todaySnackCount: 4 }) },
          { error: { code: "storage", message: "disk gone" } },
        ],
      },
    });
    await page.getByRole("button", { name: "Retry" }).click();
    await page.locator(".shell-warning", { hasText: "disk gone" }).waitFor();
    assert.equal(await countText(page), "4 squat snacks today");
    assert.equal((await shell.calls("get_dashboard_snapshot")).length, 2);
  });
});

describe("command answers against pushed snapshots", () => {
  test("commands begun A then B: B's answer is shown and A's later answer ignored", async () => {
    const { page, shell } = await open({
      plans: { log_manual_squats: ["hold"], pause_until_tomorrow: ["hold"] },
    });
    await page.getByRole("button", { name: "Log 10 Squats" }).click();
    await page.getByRole("button", { name: "Pause Until Tomorrow" }).click();
    const [a] = await shell.calls("log_manual_squats");
    const [b] = await shell.calls("pause_until_tomorrow");
    await shell.settle(b.sequence, {
      value: snapshot({ todaySnackCount: 1, pausedUntilMs: Date.now() }),
    });
    await page.getByText("Reminders paused until tomorrow").waitFor();
    await shell.settle(a.sequence, { value: snapshot({ todaySnackCount: 1 }) });
    await page.clock.runFor(1);
    await page.getByRole("button", { name: "Resume Reminders" }).waitFor();
    assert.equal(
      await page.locator(".today-status").textContent(),
      "Reminders paused until tomorrow",
    );
  });

  test("an answer that comes after a pushed snapshot leaves the pushed one on view", async () => {
    const { page, shell } = await open({ plans: { log_manual_squats: ["hold"] } });
    await page.getByRole("button", { name: "Log 10 Squats" }).click();
    const [logCall] = await shell.calls("log_manual_squats");
    await shell.push("dashboard-changed", snapshot({ todaySnackCount: 7 }));
    await shell.settle(logCall.sequence, { value: snapshot({ todaySnackCount: 1 }) });
    await page
      .getByRole("button", { name: "Log 10 Squats" })
      .and(page.locator(".today-log-button--cooldown"))
      .waitFor();
    assert.equal(await countText(page), "7 squat snacks today");
  });

  test("a command's snapshot stays on view only until the next pushed one", async () => {
    const { page, shell } = await open({
      answers: { log_manual_squats: { value: snapshot({ todaySnackCount: 1 }) } },
    });
    await page.getByRole("button", { name: "Log 10 Squats" }).click();
    await page.getByText("1 squat snack today").waitFor();
    await shell.push("dashboard-changed", snapshot({ todaySnackCount: 0 }));
    await page.getByText("0 squat snacks today").waitFor();
  });
});

describe("screens", () => {
  test("before onboarding only the flow shows, with no navigation and no character data read", async () => {
    const { page, shell } = await open({
      shown: snapshot({ settings: { onboardingCompleted: false } }),
      answers: { save_settings: { value: snapshot({ todaySnackCount: 0 }) } },
    });
    await page.getByRole("heading", { name: "Meet your movement reminder" }).waitFor();
    assert.equal(await page.getByRole("toolbar").count(), 0);
    assert.equal(await page.locator(".route-panel").count(), 0);
    for (let step = 1; step < 4; step++)
      await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("button", { name: "Finish" }).click();
    await page.getByRole("toolbar", { name: "Main navigation" }).waitFor();
    assert.equal(
      await page.getByRole("button", { name: "Today" }).getAttribute("aria-pressed"),
      "true",
    );
    assert.equal(await countText(page), "0 squat snacks today");
    const characterCalls = (await shell.calls()).filter((call) =>
      call.command.includes("character_snapshot"),
    );
    assert.deepEqual(characterCalls, []);
  });

  test("navigation shows one panel at a time, keeps the others mounted and inert, and scrolls to the top", async () => {
    const { page } = await open();
    const toolbar = page.getByRole("toolbar", { name: "Main navigation" });
    await toolbar.waitFor();
    assert.deepEqual(
      await page
        .locator(".route-panel")
        .evaluateAll((panels) => panels.map((panel) => panel.dataset.routePanel)),
      ["character", "today", "history", "settings"],
    );
    const group = toolbar.getByRole("group", { name: "Dashboard views" });
    for (const [button, panel] of [
      [group.getByRole("button", { name: "History" }), "history"],
      [group.getByRole("button", { name: "Character" }), "character"],
      [toolbar.getByRole("button", { name: "Open Settings" }), "settings"],
      [group.getByRole("button", { name: "Today" }), "today"],
    ]) {
      await page.evaluate(() => {
        document.body.style.minHeight = "3000px";
        window.scrollTo(0, 500);
      });
      await button.click();
      assert.equal(await button.getAttribute("aria-pressed"), "true");
      const panels = await page
        .locator(".route-panel")
        .evaluateAll((all) =>
          all.map((element) => [element.dataset.routePanel, element.hidden, element.inert]),
        );
      assert.deepEqual(
        panels.filter(([, hidden]) => !hidden),
        [[panel, false, false]],
      );
      assert.ok(
        panels.filter(([name]) => name !== panel).every(([, hidden, inert]) => hidden && inert),
      );
      assert.equal(await page.evaluate(() => window.scrollY), 0);
      assert.equal(await toolbar.getByRole("button", { pressed: true }).count(), 1);
    }
    assert.equal(await page.locator(".settings-button [aria-hidden=true]").textContent(), "⚙︎");
    assert.equal(await page.locator("#character-action-badge").count(), 0);
  });
});

describe("banners", () => {
  test("the snapshot's warning and the last application warning show in that order", async () => {
    const { page, shell } = await open({
      shown: snapshot({ warning: "character fell back to Athlete Two" }),
    });
    await page.getByRole("alert").filter({ hasText: "character fell back" }).waitFor();
    await shell.push(
      "application-warning",
      "Could not load the selected character. The last available character will remain active.",
    );
    await shell.push("application-warning", "reminder panel setup failed: no display");
    const alerts = page.locator(".shell-warning");
    await alerts.nth(1).filter({ hasText: "reminder panel setup failed" }).waitFor();
    assert.deepEqual(await alerts.allTextContents(), [
      "character fell back to Athlete Two",
      "reminder panel setup failed: no display",
    ]);
  });

  // Each banner as the lines the user reads in it.
  const bannerLines = (page) =>
    page
      .locator(".shell-warning")
      .evaluateAll((banners) => banners.map((banner) => banner.innerText.split("\n")));
  const UPDATE_CHECK = "failed to check for updates: could not resolve host: www.pelmoranth.com";
  const BROKEN_TICKET =
    "The draft ticket could not be read. Download it again from the character service.";
  const EXPIRED_TICKET =
    "The draft ticket has expired. Download a new one from the character service.";
  const SETTINGS_RESET =
    "settings.json was invalid and has been reset to defaults: expected a value at line 1 column 39";
  const LOGS_RESET = "logs.json was invalid and has been reset to defaults: expected an array";
  const WARNINGS_ONCE = [
    {
      name: "a failed update check from the tray, recorded and emitted",
      shown: null,
      arrive: [
        ["application-warning", UPDATE_CHECK],
        ["dashboard-changed", UPDATE_CHECK],
      ],
      banners: [[UPDATE_CHECK]],
    },
    {
      name: "a recorded warning emitted again",
      shown: UPDATE_CHECK,
      arrive: [["application-warning", UPDATE_CHECK]],
      banners: [[UPDATE_CHECK]],
    },
    {
      name: "two refused draft tickets, then the record that holds both",
      shown: null,
      arrive: [
        ["application-warning", BROKEN_TICKET],
        ["application-warning", EXPIRED_TICKET],
        ["dashboard-changed", `${BROKEN_TICKET}\n${EXPIRED_TICKET}`],
      ],
      banners: [[BROKEN_TICKET, EXPIRED_TICKET]],
    },
    {
      name: "an event that repeats one recorded line and adds another",
      shown: BROKEN_TICKET,
      arrive: [["application-warning", `${BROKEN_TICKET}\r\n${EXPIRED_TICKET}\n`]],
      banners: [[BROKEN_TICKET], [EXPIRED_TICKET]],
    },
    {
      name: "two files reset at start-up",
      shown: `${SETTINGS_RESET}\n${LOGS_RESET}`,
      arrive: [],
      banners: [[SETTINGS_RESET, LOGS_RESET]],
    },
  ];
  for (const { name, shown, arrive, banners } of WARNINGS_ONCE) {
    test(`each warning line shows once, on a line of its own: ${name}`, async () => {
      const { page, shell } = await open({ shown: snapshot({ warning: shown }) });
      await page.getByRole("toolbar", { name: "Main navigation" }).waitFor();
      for (const [event, text] of arrive) {
        await shell.push(event, event === "dashboard-changed" ? snapshot({ warning: text }) : text);
      }
      await page.locator(".shell-warning").first().waitFor();
      assert.deepEqual(await bannerLines(page), banners);
    });
  }

  test("a warning line too long to read is shortened", async () => {
    const detail = "x".repeat(5000);
    const { page } = await open({
      shown: snapshot({ warning: `${LOGS_RESET}\nfailed to check for updates: ${detail}` }),
    });
    const [[first, second]] = await bannerLines(page);
    assert.equal(first, LOGS_RESET);
    assert.ok(second.startsWith("failed to check for updates: xxx"), second);
    assert.ok(second.endsWith("…"), second);
    assert.ok([...second].length <= 300, `${[...second].length} characters`);
  });

  test("after one application warning, an update poll error no longer shows", async () => {
    const { page, shell } = await open({ plans: { get_available_update: [{ error: "offline" }] } });
    await page.getByText("Update status unavailable. Retrying…").waitFor();
    await shell.push("application-warning", "a warning");
    await page.locator(".shell-warning", { hasText: "a warning" }).waitFor();
    await shell.plan("get_available_update", [{ error: "offline" }]);
    await page.clock.runFor(250);
    assert.equal(await page.getByText("Update status unavailable. Retrying…").count(), 0);
  });
});
