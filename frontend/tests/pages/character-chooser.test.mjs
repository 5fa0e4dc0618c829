// The candidate chooser: the chosen candidate, the modal confirmation, one confirmation at a time,
// and the one reroll.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  CANDIDATE_A,
  DRAFT,
  always,
  calledWith,
  characterSuite,
  openDraft,
  status,
  twoCandidates,
} from "./character-harness.mjs";

const open = characterSuite();
const awaiting = (overrides = {}) => ({
  candidates: twoCandidates(),
  rerollAvailable: true,
  ...overrides,
});
const focused = (page) => page.evaluate(() => document.activeElement?.textContent ?? null);

describe("the candidate chooser", () => {
  test("the original is chosen first; the dialog keeps the focus inside and Escape gives it back", async () => {
    const { page, shell } = await openDraft(open, "awaitingSelection", { overrides: awaiting() });
    await page.getByRole("radiogroup", { name: "Character candidates" }).waitFor();
    assert.equal(await page.getByRole("radio", { name: /Original/ }).isChecked(), true);
    await page.getByRole("radio", { name: /Reroll/ }).check();
    await page.getByRole("button", { name: "Choose Reroll" }).click();
    const dialog = page.getByRole("dialog", { name: "Confirm character" });
    await dialog.waitFor();
    assert.equal(await dialog.getAttribute("aria-modal"), "true");
    assert.match(
      await dialog.textContent(),
      /Your selection is final\. Choosing Reroll starts animation generation\./,
    );
    assert.equal(await focused(page), "Cancel");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Confirm Reroll");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Cancel", "Tab from the last button goes back to the first");
    await page.keyboard.press("Shift+Tab");
    assert.equal(
      await focused(page),
      "Confirm Reroll",
      "Shift+Tab from the first goes to the last",
    );
    assert.equal(await page.locator(".candidate-workspace").getAttribute("inert"), "");
    assert.equal(
      await page.getByRole("radio").count(),
      0,
      "the candidates are hidden from assistive technology meanwhile",
    );
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await focused(page), "Choose Reroll");
    assert.deepEqual(await shell.calls("select_character_candidate"), []);
  });

  test("a second confirmation while the first is under way is ignored", async () => {
    const chosen = status(
      DRAFT,
      "awaitingSelection",
      awaiting({ selectedCandidateId: CANDIDATE_A }),
    );
    const { page, shell } = await openDraft(open, "awaitingSelection", {
      plans: {
        select_character_candidate: ["hold"],
        refresh_character_status: [
          { value: status(DRAFT, "awaitingSelection", awaiting()) },
          ...always({ value: chosen }),
        ],
      },
    });
    await page.getByRole("button", { name: "Choose Original" }).click();
    const confirm = page.getByRole("button", { name: "Confirm Original" });
    await confirm.evaluate((button) => {
      button.click();
      button.click();
    });
    const calls = await shell.calls("select_character_candidate");
    assert.deepEqual(
      calls.map((call) => call.args),
      [{ characterId: DRAFT, candidateId: CANDIDATE_A }],
    );
    assert.equal(await confirm.isDisabled(), true);
    const readsBefore = (await shell.calls("get_character_snapshot")).length;
    await shell.settle(calls[0].sequence, { value: chosen });
    await page.locator(".character-status--generatingAnimations").waitFor();
    assert.equal(await page.locator(".candidate-chooser").count(), 0);
    assert.ok(
      (await shell.calls("get_character_snapshot")).length > readsBefore,
      "a choice made is read again",
    );
  });

  test("a refused confirmation keeps the dialog open with the reason", async () => {
    const { page } = await openDraft(open, "awaitingSelection", {
      overrides: awaiting(),
      plans: {
        select_character_candidate: [
          { error: { code: "network", message: "The character service could not be reached." } },
          { error: {} },
        ],
      },
    });
    await page.getByRole("button", { name: "Choose Original" }).click();
    const dialog = page.getByRole("dialog");
    await page.getByRole("button", { name: "Confirm Original" }).click();
    await dialog.getByText("The character service could not be reached.").waitFor();
    await page.getByRole("button", { name: "Confirm Original" }).click();
    await dialog.getByText("The final character selection could not be saved.").waitFor();
  });

  test("a confirmation that fails leaves the keyboard in the dialog", async () => {
    const { page, shell } = await openDraft(open, "awaitingSelection", {
      overrides: awaiting(),
      plans: { select_character_candidate: ["hold"] },
    });
    await page.getByRole("button", { name: "Choose Original" }).click();
    const dialog = page.getByRole("dialog", { name: "Confirm character" });
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    const [call] = await shell.calls("select_character_candidate");
    assert.equal(
      await page.evaluate(() => document.activeElement?.getAttribute("role")),
      "dialog",
      "the dialog holds the focus while the disabled button waits",
    );
    await shell.settle(call.sequence, {
      error: { code: "network", message: "The character service could not be reached." },
    });
    await dialog.getByText("The character service could not be reached.").waitFor();
    assert.equal(await focused(page), "Confirm Original", "the focus stays where the user acted");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Cancel");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(page), "Confirm Original");
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await focused(page), "Choose Original");
  });

  test("a reroll with nothing changed is sent with null input and shows the first stage again", async () => {
    const rerolled = status(DRAFT, "awaitingSelection", {
      candidates: twoCandidates().slice(0, 1),
      rerollAvailable: false,
    });
    const { page, shell } = await openDraft(open, "awaitingSelection", {
      overrides: awaiting(),
      plans: { request_character_reroll: [{ value: rerolled }] },
    });
    await page.getByRole("button", { name: "Request reroll" }).click();
    const send = page.getByRole("button", { name: "Generate reroll" });
    assert.equal(await send.isDisabled(), false, "no rights box needed without new details");
    await send.click();
    await page.locator(".character-status--generatingBase").waitFor();
    assert.deepEqual(await calledWith(shell, "request_character_reroll"), [
      { characterId: DRAFT, input: null },
    ]);
    assert.equal(await page.getByRole("heading", { name: "Creating your character" }).count(), 1);
    assert.equal(await page.locator(".character-progress").getAttribute("data-stage"), "base");
  });

  test("new reroll details need the rights box and replace the old ones", async () => {
    const { page, shell } = await openDraft(open, "awaitingSelection", {
      overrides: awaiting(),
      plans: {
        request_character_reroll: [
          { error: { code: "reroll_used", message: "The reroll was already used." } },
        ],
      },
    });
    await page.getByRole("button", { name: "Request reroll" }).click();
    const send = page.getByRole("button", { name: "Generate reroll" });
    await page.getByLabel("Different description (optional)").fill(" A taller fox ");
    assert.equal(await send.isDisabled(), true);
    await page.getByLabel("Different description (optional)").fill("x".repeat(601));
    await page.getByLabel("I confirm I have the right to use these details.").check();
    assert.equal(await send.isDisabled(), true, "over the limit");
    await page.getByText("Description must be 600 characters or fewer.").waitFor();
    await page.getByLabel("Different description (optional)").fill(" A taller fox ");
    await send.click();
    await page.getByText("The reroll was already used.").waitFor();
    assert.deepEqual(await calledWith(shell, "request_character_reroll"), [
      {
        characterId: DRAFT,
        input: {
          prompt: "A taller fox",
          referenceBytes: null,
          referenceContentType: null,
          rightsConfirmed: true,
        },
      },
    ]);
    assert.equal(
      await page.getByLabel("Different description (optional)").inputValue(),
      " A taller fox ",
      "the form keeps its fields",
    );
  });

  test("the choice returns to the original when the chosen candidate goes away", async () => {
    const { page, shell } = await openDraft(open, "awaitingSelection", {
      overrides: awaiting(),
      plans: {
        refresh_character_status: [
          { value: status(DRAFT, "awaitingSelection", awaiting()) },
          ...always({
            value: status(
              DRAFT,
              "awaitingSelection",
              awaiting({ candidates: twoCandidates().slice(0, 1) }),
            ),
          }),
        ],
      },
    });
    await page.getByRole("radio", { name: /Reroll/ }).check();
    await page.getByRole("button", { name: "Choose Reroll" }).waitFor();
    await shell.push("character-state-changed", null);
    await page.clock.runFor(100);
    await page.getByRole("button", { name: "Choose Original" }).waitFor();
    assert.equal(await page.getByRole("radio").count(), 1);
  });
});
