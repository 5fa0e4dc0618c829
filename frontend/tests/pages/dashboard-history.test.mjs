// The History view: the week from Monday to Sunday, its bars, texts and week navigation.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { dashboardSuite, log, newYork, snapshot } from "./dashboard-support.mjs";

const open = dashboardSuite();

async function openHistory(options) {
  const opened = await open(options);
  await opened.page.getByRole("button", { name: "History" }).click();
  return opened;
}

const bars = (page) =>
  page
    .locator(".history-bar-track")
    .evaluateAll((tracks) =>
      tracks.map((track) => [
        track.dataset.testid.slice("history-bar-".length),
        track.style.getPropertyValue("--bar-height"),
      ]),
    );
const logsOn = (...dates) => dates.map((date, index) => log(date, index));
const heading = (page) => page.locator("#history-title").textContent();

describe("the week's bars", () => {
  const CASES = [
    [
      "three snacks on Wednesday",
      logsOn("2026-01-07", "2026-01-07", "2026-01-07"),
      { "2026-01-07": "100%" },
    ],
    [
      "one on Monday and two on Tuesday",
      logsOn("2026-01-05", "2026-01-06", "2026-01-06"),
      { "2026-01-05": "54%", "2026-01-06": "100%" },
    ],
    [
      "one snack in a week whose busiest day has eight",
      logsOn("2026-01-09", ...Array(8).fill("2026-01-11")),
      { "2026-01-09": "20%", "2026-01-11": "100%" },
    ],
    [
      "logs of other weeks and malformed dates",
      logsOn("2026-01-04", "2026-01-12", "2026-1-5", "2026-01-05x", "2026-01-05"),
      { "2026-01-05": "100%" },
    ],
  ];
  for (const [what, logs, heights] of CASES) {
    test(`heights for ${what}`, async () => {
      const { page } = await openHistory({ shown: snapshot({ logs }) });
      const week = [
        "2026-01-05",
        "2026-01-06",
        "2026-01-07",
        "2026-01-08",
        "2026-01-09",
        "2026-01-10",
        "2026-01-11",
      ];
      assert.deepEqual(
        await bars(page),
        week.map((date) => [date, heights[date] ?? "0%"]),
      );
      const fill = await page
        .getByTestId(`history-bar-${Object.keys(heights)[0]}`)
        .evaluate((track) => {
          const inner = track.firstElementChild;
          return Math.round(
            (inner.getBoundingClientRect().height / track.getBoundingClientRect().height) * 100,
          );
        });
      assert.equal(`${fill}%`, Object.values(heights)[0]);
    });
  }

  test("each day is an image named with its full date and count, labelled below its bar", async () => {
    const { page } = await openHistory({
      shown: snapshot({ logs: logsOn("2026-01-05", "2026-01-05", "2026-01-10") }),
    });
    const columns = page.getByRole("img", { name: /2026: / });
    assert.deepEqual(
      await columns.evaluateAll((all) => all.map((column) => column.getAttribute("aria-label"))),
      [
        "Monday, January 5, 2026: 2 squat snacks",
        "Tuesday, January 6, 2026: 0 squat snacks",
        "Wednesday, January 7, 2026: 0 squat snacks",
        "Thursday, January 8, 2026: 0 squat snacks",
        "Friday, January 9, 2026: 0 squat snacks",
        "Saturday, January 10, 2026: 1 squat snack",
        "Sunday, January 11, 2026: 0 squat snacks",
      ],
    );
    assert.deepEqual(await page.locator(".history-bar-weekday").allTextContents(), [
      "Mon",
      "Tue",
      "Wed",
      "Thu",
      "Fri",
      "Sat",
      "Sun",
    ]);
    assert.deepEqual(await page.locator(".history-bar-date").allTextContents(), [
      "Jan 5",
      "Jan 6",
      "Jan 7",
      "Jan 8",
      "Jan 9",
      "Jan 10",
      "Jan 11",
    ]);
    assert.deepEqual(await page.locator(".history-bar-count").allTextContents(), [
      "2",
      "0",
      "0",
      "0",
      "0",
      "1",
      "0",
    ]);
  });
});

describe("weeks and texts", () => {
  test("on a Sunday the week began six days earlier", async () => {
    const { page } = await openHistory({ startTime: newYork(2026, 1, 11, 23, 30) });
    assert.equal(await heading(page), "Week of January 5, 2026");
  });

  test("the navigation steps back freely and forward only up to this week", async () => {
    const { page } = await openHistory({ shown: snapshot({ logs: logsOn("2026-01-05") }) });
    const nav = page.getByRole("group", { name: "Week navigation" });
    const [previous, current, next] = ["Previous Week", "Current Week", "Next Week"].map((name) =>
      nav.getByRole("button", { name }),
    );
    assert.deepEqual(
      [await previous.textContent(), await current.textContent(), await next.textContent()],
      ["‹", "Current", "›"],
    );
    assert.ok((await current.isDisabled()) && (await next.isDisabled()));
    await previous.click();
    await previous.click();
    assert.equal(await heading(page), "Week of December 22, 2025");
    assert.ok((await current.isEnabled()) && (await next.isEnabled()));
    await next.click();
    assert.equal(await heading(page), "Week of December 29, 2025");
    await current.click();
    assert.equal(await heading(page), "Week of January 5, 2026");
    assert.ok(await next.isDisabled());
  });

  test("the summary and the empty line say this week or the selected week", async () => {
    const { page } = await openHistory({
      shown: snapshot({ logs: logsOn("2026-01-06"), lifetimeSquatTotal: 1 }),
    });
    const boxes = page.locator(".history-box");
    const summary = async () =>
      boxes.evaluateAll((all) =>
        all.map((box) => [
          box.getAttribute("role"),
          box.getAttribute("aria-label"),
          box.textContent,
        ]),
      );
    assert.deepEqual(await summary(), [
      ["group", "1 squat snack this week", "1squat snack this week"],
      ["group", "1 lifetime squat", "1lifetime squat"],
    ]);
    assert.equal(await page.locator(".history-empty").count(), 0);
    await page.getByRole("button", { name: "Previous Week" }).click();
    assert.equal((await summary())[0][1], "0 squat snacks in the selected week");
    assert.equal(
      await page.locator(".history-empty").textContent(),
      "No squat snacks logged in the selected week.",
    );
  });

  test("an empty current week and a lifetime total of 0", async () => {
    const { page } = await openHistory();
    assert.equal(
      await page.locator(".history-empty").textContent(),
      "No squat snacks logged this week yet.",
    );
    assert.equal(await page.getByRole("group", { name: "0 lifetime squats" }).count(), 1);
  });

  test("left open from Sunday into Monday, the shown week becomes a past one", async () => {
    const { page, shell } = await openHistory({ startTime: newYork(2026, 1, 11, 23, 59, 50) });
    await page.clock.runFor(20_000);
    await shell.push("dashboard-changed", snapshot({ logs: logsOn("2026-01-12") }));
    assert.equal(await heading(page), "Week of January 5, 2026");
    assert.equal(
      await page.getByRole("group", { name: "0 squat snacks in the selected week" }).count(),
      1,
    );
    await page.getByRole("button", { name: "Next Week" }).click();
    assert.equal(await heading(page), "Week of January 12, 2026");
    assert.equal(
      await page
        .getByTestId("history-bar-2026-01-12")
        .evaluate((track) => track.style.getPropertyValue("--bar-height")),
      "100%",
    );
  });
});
