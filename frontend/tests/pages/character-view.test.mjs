// The character view as a whole: the characters to choose from, the announced completion, every
// stage of a draft drawn in light and dark (kept as screenshots) and checked with axe-core.

import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { describe, test } from "node:test";
import { artifactsFolder } from "./harness.mjs";
import {
  DRAFT,
  always,
  calledWith,
  characterSuite,
  dataUrl,
  openDraft,
  picture,
  snapshot,
  status,
  twoCandidates,
} from "./character-harness.mjs";

const open = characterSuite();
const axeSource = readFileSync(
  createRequire(import.meta.url).resolve("axe-core/axe.min.js"),
  "utf8",
);
const recordScrolls = (page) =>
  page.addInitScript(() => {
    window.__scrolls = [];
    window.scrollTo = (options) => window.__scrolls.push(options);
  });
const CUSTOM = "e3c1a5b7-9d2f-4a6c-8e0b-1f3d5a7c9e2b";

// Violations that keep a user out: axe's "serious" and "critical" ones. axe waits on timers of its
// own, so the page's clock is moved along while it runs.
async function blockingViolations(page) {
  await page.evaluate(axeSource);
  let finished = false;
  const run = page
    .evaluate(async () => {
      const result = await window.axe.run(document.querySelector("[data-route-panel=character]"), {
        resultTypes: ["violations"],
      });
      return result.violations.map((violation) => ({
        id: violation.id,
        impact: violation.impact,
        nodes: violation.nodes.map((node) => node.target.join(" ")),
      }));
    })
    .finally(() => (finished = true));
  while (!finished) await page.clock.runFor(20);
  const violations = await run;
  return violations.filter(
    (violation) => violation.impact === "serious" || violation.impact === "critical",
  );
}

async function keepScreenshots(page, name) {
  for (const colorScheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme, reducedMotion: "reduce" });
    await page.screenshot({
      path: join(artifactsFolder(), `character-${name}-${colorScheme}.png`),
      fullPage: true,
      animations: "disabled",
    });
    assert.deepEqual(await blockingViolations(page), [], `${name}, ${colorScheme}`);
  }
}

describe("the installed characters", () => {
  test("the built-in characters come first; choosing one selects it and reads again, the selected one sends nothing", async () => {
    const { page, shell } = await open({
      plans: {
        get_character_snapshot: [
          { value: snapshot({ installed: [[CUSTOM, "Fox"]] }) },
          ...always({
            value: snapshot({ installed: [[CUSTOM, "Fox"]], selected: "pelmoranth-athlete-one" }),
          }),
        ],
        get_installed_character_previews: always({
          value: [{ characterId: CUSTOM, previewUrl: dataUrl(picture(16, 16)) }],
        }),
      },
    });
    const choices = page.locator(".character-library-choice");
    await page.clock.runFor(100);
    assert.deepEqual(
      await choices.evaluateAll((buttons) =>
        buttons.map((button) => button.getAttribute("aria-label")),
      ),
      ["Use Athlete Two", "Use Athlete One", "Use Fox"],
    );
    assert.match(
      await page
        .locator(".character-library-preview")
        .nth(2)
        .evaluate((element) => element.style.backgroundImage),
      /^url\("data:image\/png;base64,/,
    );
    await page.getByRole("button", { name: "Use Athlete Two" }).click();
    assert.deepEqual(
      await shell.calls("select_installed_character"),
      [],
      "the selected character is chosen already",
    );
    await page.getByRole("button", { name: "Use Athlete One" }).click();
    await page.getByRole("button", { name: "Use Athlete One", pressed: true }).waitFor();
    assert.deepEqual(await calledWith(shell, "select_installed_character"), [
      { characterId: "pelmoranth-athlete-one" },
    ]);
    const commands = (await shell.calls())
      .map((call) => call.command)
      .filter((name) => name !== "plugin:event|listen");
    assert.deepEqual(commands.slice(-2), ["select_installed_character", "get_character_snapshot"]);
    assert.equal(
      (await shell.calls("get_installed_character_previews")).length,
      1,
      "the same installed set is not read again",
    );
  });

  test("a refused selection says why and changes nothing", async () => {
    const { page } = await open({
      plans: {
        get_character_snapshot: always({ value: snapshot() }),
        select_installed_character: [
          { error: { code: "not_ready", message: "not ready" } },
          { error: { code: "character_package", message: "bad" } },
        ],
      },
    });
    await page.clock.runFor(100);
    await page.getByRole("button", { name: "Use Athlete One" }).click();
    await page.getByText("This character is not ready to import yet. Try again later.").waitFor();
    await page.getByRole("button", { name: "Use Athlete One" }).click();
    await page
      .getByText("The signed character package could not be verified or imported.")
      .waitFor();
    assert.equal(
      await page.getByRole("button", { name: "Use Athlete Two", pressed: true }).count(),
      1,
    );
  });
});

describe("the draft's stages", () => {
  test("a finished draft is announced with the completion card at the top of the window", async () => {
    const { page, shell } = await open({
      beforeLoad: recordScrolls,
      plans: {
        get_character_snapshot: [
          { value: snapshot({ pending: [[DRAFT, "ready"]] }) },
          ...always({ value: snapshot({ installed: [[DRAFT, "Fox"]], selected: DRAFT }) }),
        ],
        refresh_character_status: [{ value: status(DRAFT, "ready") }],
        get_installed_character_previews: always({
          value: [{ characterId: DRAFT, previewUrl: dataUrl(picture(24, 24)) }],
        }),
      },
    });
    await page.clock.runFor(100);
    await page.locator(".character-status--ready").waitFor();
    assert.equal(await page.locator(".character-complete").count(), 0);
    await shell.push("character-library-changed", null);
    await page.clock.runFor(100);
    const card = page.getByRole("status", { name: "Character ready" });
    await card.waitFor();
    assert.match(
      await card.textContent(),
      /Creation completeCharacter readyYour character was created and installed\./,
    );
    assert.deepEqual(await page.evaluate(() => window.__scrolls), [{ top: 0, behavior: "smooth" }]);
    await keepScreenshots(page, "complete");
  });

  const stages = [
    ["draft", {}, "Design your character"],
    ["generatingBase", {}, "Creating your character"],
    [
      "awaitingSelection",
      { candidates: twoCandidates(), rerollAvailable: true },
      "Your choice is ready",
    ],
    ["generatingAnimations", {}, "Creating animations"],
    ["packaging", {}, "Preparing your character"],
    ["ready", {}, "Ready to import"],
    ["actionRequired", {}, "Action required"],
    ["underReview", {}, "Creation interrupted"],
  ];
  for (const [stage, overrides, heading] of stages) {
    test(`the ${stage} stage is drawn and accessible in light and dark`, async () => {
      const { page } = await openDraft(open, stage, { overrides });
      await page.setViewportSize({ width: 720, height: 900 });
      await page.getByRole("heading", { name: heading }).waitFor();
      await keepScreenshots(page, stage);
    });
  }

  test("the progress tells the stage; a failed draft is a warning and is not refreshed", async () => {
    const { page } = await openDraft(open, "packaging");
    const bar = page.getByRole("progressbar", { name: "Character creation progress" });
    assert.equal(await bar.getAttribute("aria-valuetext"), "Step 4 of 5: Preparing package");
    assert.deepEqual(
      await page
        .locator(".character-progress__stages li")
        .evaluateAll((items) => items.map((item) => item.dataset.state)),
      ["completed", "completed", "completed", "current", "upcoming"],
    );
    assert.equal(await page.locator(".character-progress").getAttribute("data-active"), "true");

    const { page: failed, shell } = await openDraft(open, "failed");
    await failed.getByText("The attempt to create your character failed.").waitFor();
    assert.deepEqual(await shell.calls("refresh_character_status"), []);
    await keepScreenshots(failed, "failed");
  });

  test("the chooser with two candidates and its dialog, in light and dark", async () => {
    const { page } = await openDraft(open, "awaitingSelection", {
      overrides: { candidates: twoCandidates(), rerollAvailable: true },
    });
    await page.setViewportSize({ width: 720, height: 1100 });
    await page.getByRole("button", { name: "Choose Original" }).click();
    await page.getByRole("dialog").waitFor();
    await keepScreenshots(page, "chooser-dialog");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Request reroll" }).click();
    await keepScreenshots(page, "chooser-reroll");
  });
});
