// A draft's stage never steps back because of an answer that was overtaken: a command's status and
// a read's status may arrive in either order, and the one that tells an earlier stage than the one
// shown is dropped. Only a reroll (or a submission) the user just made starts the draft over.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  CANDIDATE_A,
  DRAFT,
  always,
  characterSuite,
  openDraft,
  status,
  twoCandidates,
} from "./character-harness.mjs";

const open = characterSuite();
const choosing = status(DRAFT, "awaitingSelection", {
  candidates: twoCandidates(),
  rerollAvailable: true,
});
const chosen = { ...choosing, rerollAvailable: false, selectedCandidateId: CANDIDATE_A };
const shownStage = (page) => page.locator(".character-status").getAttribute("class");
const stageIs = (page, stage) => page.locator(`.character-status--${stage}`).waitFor();

// The feed reads again as the backend announces a change.
async function announce(page, shell) {
  await shell.push("character-state-changed", null);
  await page.clock.runFor(100);
}

async function confirmOriginal(page) {
  await page.getByRole("button", { name: "Choose Original" }).click();
  await page.getByRole("button", { name: "Confirm Original" }).click();
}

const heldRefresh = async (shell) => (await shell.calls("refresh_character_status")).at(-1);

describe("the order of a draft's stages", () => {
  test("a selection's answer that comes after a read has shown a later stage is dropped", async () => {
    const { page, shell } = await openDraft(open, "awaitingSelection", {
      plans: {
        select_character_candidate: ["hold"],
        // The read that the selection asks for stays under way.
        refresh_character_status: [
          { value: choosing },
          { value: status(DRAFT, "packaging") },
          ...always("hold"),
        ],
      },
    });
    await confirmOriginal(page);
    const [select] = await shell.calls("select_character_candidate");
    await announce(page, shell);
    await stageIs(page, "packaging");
    await shell.settle(select.sequence, { value: chosen });
    await page.clock.runFor(100);
    assert.match(await shownStage(page), /character-status--packaging/);
    assert.equal(await page.locator(".character-progress").getAttribute("data-stage"), "package");
  });

  test("a read begun before the selection that answers after it is dropped", async () => {
    const { page, shell } = await openDraft(open, "awaitingSelection", {
      plans: {
        // The read that the selection asks for stays under way.
        refresh_character_status: [{ value: choosing }, ...always("hold")],
        select_character_candidate: [{ value: chosen }],
      },
    });
    await announce(page, shell);
    const stale = await heldRefresh(shell);
    await confirmOriginal(page);
    await stageIs(page, "generatingAnimations");
    await shell.settle(stale.sequence, { value: choosing });
    await page.clock.runFor(100);
    assert.match(await shownStage(page), /character-status--generatingAnimations/);
    assert.equal(await page.locator(".candidate-chooser").count(), 0);
  });

  test("a reroll goes back to the first stage; a read begun before it cannot undo that", async () => {
    const rerolled = status(DRAFT, "awaitingSelection", { candidates: twoCandidates() });
    const { page, shell } = await openDraft(open, "awaitingSelection", {
      plans: {
        refresh_character_status: [{ value: choosing }, "hold", ...always({ value: rerolled })],
        request_character_reroll: [{ value: rerolled }],
      },
    });
    await announce(page, shell);
    const stale = await heldRefresh(shell);
    await page.getByRole("button", { name: "Request reroll" }).click();
    await page.getByRole("button", { name: "Generate reroll" }).click();
    await stageIs(page, "generatingBase");
    await shell.settle(stale.sequence, { value: choosing });
    await page.clock.runFor(100);
    assert.match(await shownStage(page), /character-status--generatingBase/);
    assert.equal(await page.getByRole("button", { name: "Request reroll" }).count(), 0);
    // The next timed read, begun after the reroll, brings the new choice.
    await page.clock.runFor(5000);
    await stageIs(page, "awaitingSelection");
    assert.equal(await page.getByRole("button", { name: "Request reroll" }).count(), 0);
  });
});

test("details the provider refused while the first image was being made bring the form back", async () => {
  const refused = "The provider did not accept these character details. Revise them and try again.";
  const { page } = await openDraft(open, "generatingBase", {
    plans: {
      refresh_character_status: [
        { value: status(DRAFT, "generatingBase") },
        ...always({ value: status(DRAFT, "draft", { inputError: refused }) }),
      ],
    },
  });
  await stageIs(page, "generatingBase");
  await page.clock.runFor(5000);
  await page.getByRole("heading", { name: "Design your character" }).waitFor();
  await page.getByText(refused).waitFor();
});
