// The character view inside the dashboard page as built: its feed starts once onboarding is done,
// the navigation's badge follows a choice waiting for the user, and the view polls only while shown.

import assert from "node:assert/strict";
import { test } from "node:test";
import { MAIN_WINDOW, MAIN_WINDOW_MINIMUM, dashboardSuite } from "./dashboard-support.mjs";
import { DRAFT, snapshot as characters, status, twoCandidates } from "./character-harness.mjs";

const open = dashboardSuite();

test("a choice waiting for the user shows the badge; the view draws the chooser", async () => {
  const { page, shell } = await open({
    answers: {
      get_character_snapshot: { value: characters({ pending: [[DRAFT, "awaitingSelection"]] }) },
      refresh_character_status: {
        value: status(DRAFT, "awaitingSelection", {
          candidates: twoCandidates(),
          rerollAvailable: true,
        }),
      },
    },
  });
  const character = page
    .getByRole("group", { name: "Dashboard views" })
    .getByRole("button", { name: "Character" });
  await page.clock.runFor(100);
  await page.locator("#character-action-badge").waitFor();
  assert.equal(await character.getAttribute("aria-describedby"), "character-action-badge");
  await character.click();
  const panel = page.locator("[data-route-panel=character]");
  await panel.getByRole("radiogroup", { name: "Character candidates" }).waitFor();
  assert.equal(await panel.getByRole("button", { name: "Choose Original" }).count(), 1);
  assert.ok((await shell.calls("get_character_snapshot")).length >= 1);
});

// The badge's box and the box of the button's visible label, as drawn.
const badgeAndLabel = (page) =>
  page.locator("#character-action-badge").evaluate((badge) => {
    const label = document.createRange();
    label.selectNodeContents(badge.parentElement.firstChild);
    const box = ({ left, right, top, bottom }) => ({ left, right, top, bottom });
    return {
      text: label.toString(),
      label: box(label.getBoundingClientRect()),
      badge: box(badge.getBoundingClientRect()),
    };
  });
const overlap = (a, b) =>
  a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

for (const viewport of [MAIN_WINDOW, MAIN_WINDOW_MINIMUM]) {
  test(`the badge leaves the whole label readable ${viewport.width} px wide`, async () => {
    const { page } = await open({
      viewport,
      answers: {
        get_character_snapshot: { value: characters({ pending: [[DRAFT, "awaitingSelection"]] }) },
        refresh_character_status: {
          value: status(DRAFT, "awaitingSelection", { candidates: twoCandidates() }),
        },
      },
    });
    await page.clock.runFor(100);
    await page.locator("#character-action-badge").waitFor();
    const { text, label, badge } = await badgeAndLabel(page);
    assert.equal(text, "Character");
    assert.ok(
      !overlap(label, badge),
      `badge ${JSON.stringify(badge)}, label ${JSON.stringify(label)}`,
    );
  });
}

test("a draft being made is polled only while the character view is shown", async () => {
  const { page, shell } = await open({
    answers: {
      get_character_snapshot: { value: characters({ pending: [[DRAFT, "generatingBase"]] }) },
      refresh_character_status: { value: status(DRAFT, "generatingBase") },
    },
  });
  await page.clock.runFor(20_000);
  assert.equal(
    (await shell.calls("get_character_snapshot")).length,
    1,
    "not polled while Today is shown",
  );
  await page
    .getByRole("group", { name: "Dashboard views" })
    .getByRole("button", { name: "Character" })
    .click();
  await page.clock.runFor(10_100);
  assert.equal((await shell.calls("get_character_snapshot")).length, 3);
  await page.getByRole("heading", { name: "Creating your character" }).waitFor();
});
