// The details form of a new draft: the description's limit, the reference checks made in the page,
// and what is sent.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, test } from "node:test";
import {
  DRAFT,
  always,
  calledWith,
  characterSuite,
  openDraft,
  picture,
  snapshot,
  status,
} from "./character-harness.mjs";
import { pngChunk } from "../../tools/png.mjs";

const open = characterSuite();
// Large files go to the page by path: sent inline they crawl through the browser's protocol.
const scratch = mkdtempSync(join(tmpdir(), "pelmoranth-references-"));
after(() => rmSync(scratch, { recursive: true, force: true }));
const onDisk = (name, bytes) => {
  const path = join(scratch, name);
  writeFileSync(path, bytes);
  return path;
};
const REFERENCE_LIMIT = 8 * 1024 * 1024;

// A valid PNG of exactly `size` bytes: a small picture with a comment chunk making up the rest.
function pngOfSize(size) {
  const png = picture(16, 16);
  const end = png.length - 12;
  const padding = Buffer.concat([
    Buffer.from("Comment\0", "latin1"),
    Buffer.alloc(size - png.length - 12 - 8, 0x20),
  ]);
  return Buffer.concat([png.subarray(0, end), pngChunk("tEXt", padding), png.subarray(end)]);
}

// A PNG whose header announces 16 by 16 pixels while its image data holds no such picture.
function pngWithLyingHeader() {
  const png = picture(16, 16);
  const end = png.length - 12;
  const idatStart = 33;
  return Buffer.concat([
    png.subarray(0, idatStart),
    pngChunk("IDAT", Buffer.from("not a compressed picture")),
    png.subarray(end),
  ]);
}

const form = (page) => ({
  description: page.getByLabel("Describe your character"),
  reference: page.getByLabel("Reference image (optional)"),
  rights: page.getByLabel("I have the right to use the description and reference image."),
  send: page.getByRole("button", { name: "Start creating" }),
  alerts: () => page.locator(".character-creator [role=alert]").allTextContents(),
});

const choose = async (page, file) => {
  await form(page).reference.setInputFiles(file);
  await page.locator(".character-creator [role=status]").waitFor({ state: "detached" });
};

describe("the details form", () => {
  test("600 code points may be sent, 601 may not", async () => {
    const { page, shell } = await openDraft(open, "draft", {
      plans: {
        submit_character_inputs: [{ value: status(DRAFT, "generatingBase") }],
        refresh_character_status: always({ value: status(DRAFT, "generatingBase") }),
      },
    });
    const fields = form(page);
    await fields.rights.check();
    await fields.description.fill("🏋".repeat(601));
    assert.deepEqual(await fields.alerts(), ["Description must be 600 characters or fewer."]);
    assert.equal(await fields.description.getAttribute("aria-invalid"), "true");
    assert.equal(await fields.send.isDisabled(), true);
    await fields.description.fill("🏋".repeat(600));
    assert.deepEqual(await fields.alerts(), []);
    await fields.send.click();
    assert.deepEqual(await calledWith(shell, "submit_character_inputs"), [
      {
        characterId: DRAFT,
        input: {
          prompt: "🏋".repeat(600),
          referenceBytes: null,
          referenceContentType: null,
          rightsConfirmed: true,
        },
      },
    ]);
    await page.clock.runFor(100);
    await page.locator(".character-status--generatingBase").waitFor();
  });

  const cases = [
    [
      "a 4096 pixel wide PNG",
      { name: "wide.png", mimeType: "image/png", buffer: picture(4096, 2) },
      null,
    ],
    [
      "a 4097 pixel wide PNG",
      { name: "wider.png", mimeType: "image/png", buffer: picture(4097, 2) },
      "Reference image could not be read.",
    ],
    [
      "a 4097 pixel high PNG",
      { name: "high.png", mimeType: "image/png", buffer: picture(2, 4097) },
      "Reference image could not be read.",
    ],
    [
      "a header lying about its picture",
      { name: "lying.png", mimeType: "image/png", buffer: pngWithLyingHeader() },
      "Reference image could not be read.",
    ],
    [
      "a PNG sent as a JPEG",
      { name: "photo.jpg", mimeType: "image/jpeg", buffer: picture(8, 8) },
      "Reference image could not be read.",
    ],
    ["exactly 8 MiB", onDisk("large.png", pngOfSize(REFERENCE_LIMIT)), null],
    [
      "8 MiB and one byte",
      onDisk("larger.png", pngOfSize(REFERENCE_LIMIT + 1)),
      "Reference image must be 8 MB or smaller.",
    ],
    [
      "an empty file",
      { name: "empty.png", mimeType: "image/png", buffer: Buffer.alloc(0) },
      "Reference image could not be read.",
    ],
    [
      "a GIF named as a JPEG",
      { name: "photo.jpg", mimeType: "image/gif", buffer: picture(8, 8) },
      "Choose a PNG or JPEG image.",
    ],
  ];
  test("reference images are checked in the page before anything is sent", async () => {
    const { page, shell } = await openDraft(open, "draft");
    const fields = form(page);
    await fields.rights.check();
    for (const [name, file, error] of cases) {
      await choose(page, file);
      assert.deepEqual(await fields.alerts(), error ? [error] : [], name);
      assert.equal(await page.locator(".reference-selection").count(), error ? 0 : 1, name);
      assert.equal(await fields.send.isDisabled(), error !== null, name);
    }
    assert.deepEqual(await shell.calls("submit_character_inputs"), []);
    await choose(page, cases[0][1]);
    await page.getByRole("button", { name: "Remove reference" }).click();
    assert.equal(await fields.reference.inputValue(), "");
    assert.equal(await fields.send.isDisabled(), true, "nothing left to send");
  });

  test("only the last chosen file counts, even when an earlier check ends after it", async () => {
    // Decoding the first file waits until the test lets it go.
    const holdFirstDecode = (page) =>
      page.addInitScript(() => {
        const decode = window.createImageBitmap.bind(window);
        let release;
        window.__releaseDecode = new Promise((done) => (release = done));
        window.__release = () => release();
        let first = true;
        window.createImageBitmap = async (source) => {
          if (!first) return decode(source);
          first = false;
          await window.__releaseDecode;
          const result = decode(source);
          window.__firstDecoded = result.then(() => undefined);
          return result;
        };
      });
    const { page } = await openDraft(open, "draft", { beforeLoad: holdFirstDecode });
    const fields = form(page);
    await fields.reference.setInputFiles({
      name: "first.png",
      mimeType: "image/png",
      buffer: picture(8, 8),
    });
    await page.getByText("Checking reference image…").waitFor();
    await fields.reference.setInputFiles({
      name: "second.gif",
      mimeType: "image/gif",
      buffer: picture(8, 8),
    });
    await page.getByText("Choose a PNG or JPEG image.").waitFor();
    await page.evaluate(() => window.__release());
    await page.waitForFunction(() => window.__firstDecoded);
    await page.evaluate(() => window.__firstDecoded);
    assert.deepEqual(await fields.alerts(), ["Choose a PNG or JPEG image."]);
    assert.equal(
      await page.locator(".reference-selection").count(),
      0,
      "the first file was not taken",
    );
  });

  test("a reference alone can be sent: its bytes go as a list of numbers and the description as null", async () => {
    const image = picture(12, 12);
    const { page, shell } = await openDraft(open, "draft", {
      plans: { submit_character_inputs: [{ value: status(DRAFT, "generatingBase") }] },
    });
    const fields = form(page);
    await choose(page, { name: "buddy.png", mimeType: "image/png", buffer: image });
    assert.equal(await fields.send.isDisabled(), true, "not without the rights box");
    await fields.rights.check();
    await fields.send.click();
    const [{ input }] = await calledWith(shell, "submit_character_inputs");
    assert.deepEqual(input, {
      prompt: null,
      referenceBytes: [...image],
      referenceContentType: "image/png",
      rightsConfirmed: true,
    });
  });

  test("a refused submission keeps the form as it was and says why", async () => {
    const { page, shell } = await openDraft(open, "draft", {
      plans: {
        submit_character_inputs: [
          { error: { code: "inputs_locked", message: "locked" } },
          { error: "bridge down" },
        ],
      },
    });
    const fields = form(page);
    await fields.description.fill("A cheerful fox in a tracksuit");
    await fields.rights.check();
    await fields.send.click();
    await page
      .getByText(
        "Character creation has already started, so these details can no longer be changed.",
      )
      .waitFor();
    assert.equal(await fields.description.inputValue(), "A cheerful fox in a tracksuit");
    await fields.send.click();
    await page
      .getByText("Character details could not be submitted. Your purchase can be resumed.")
      .waitFor();
    assert.equal((await shell.calls("submit_character_inputs")).length, 2);
  });

  test("the service's refusal of the details is shown with the field; without the vault nothing is sent", async () => {
    const refused = status(DRAFT, "draft", { inputError: "The description was refused." });
    const { page } = await openDraft(open, "draft", {
      plans: { submit_character_inputs: [{ value: refused }] },
    });
    const fields = form(page);
    await fields.description.fill("A fox");
    await fields.rights.check();
    await fields.send.click();
    const message = page.getByText("The description was refused.");
    await message.waitFor();
    assert.equal(
      await fields.description.getAttribute("aria-describedby"),
      await message.getAttribute("id"),
    );

    const { page: locked } = await openDraft(open, "draft", {
      plans: {
        get_character_snapshot: always({
          value: snapshot({ pending: [[DRAFT, "draft"]], vaultAvailable: false }),
        }),
      },
    });
    const lockedFields = form(locked);
    await lockedFields.description.fill("A fox");
    await lockedFields.rights.check();
    assert.equal(await lockedFields.send.isDisabled(), true);
    assert.deepEqual(await lockedFields.alerts(), [
      "Secure credential storage is unavailable. Unlock it before continuing.",
    ]);
  });
});
