// The reminder page's character feed and the sprite sheets it draws.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { encodePng, readPng } from "../../tools/png.mjs";
import { A, START_TIME, command, pageSuite } from "./harness.mjs";

const LISTEN = "plugin:event|listen";
const LOAD_WARNING =
  "Could not load the selected character. The last available character will remain active.";
const builtin = (characterId, warning = null) => ({
  value: { assets: { kind: "builtin", characterId }, warning },
});

// A custom character's sheet: sixteen 16-pixel frames, each filled with one colour.
const FRAME_COLOURS = Array.from({ length: 16 }, (_, k) => [16 * k, 255 - 16 * k, 90, 255]);
function customSheetUrl() {
  const size = 64;
  const rgba = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++)
      rgba.set(FRAME_COLOURS[Math.floor(y / 16) * 4 + Math.floor(x / 16)], (y * size + x) * 4);
  }
  return `data:image/png;base64,${encodePng(size, size, rgba).toString("base64")}`;
}
const custom = () => {
  const url = customSheetUrl();
  return {
    value: {
      assets: {
        kind: "custom",
        characterId: "c-42",
        displayName: "Runner",
        canonicalUrl: url,
        walkUrl: url,
        idleUrl: url,
        squatUrl: url,
      },
      warning: null,
    },
  };
};

const open = pageSuite();
const loads = (shell) => shell.calls("get_selected_character_assets");
const warnings = async (shell) =>
  (await shell.calls("plugin:event|emit"))
    .filter((call) => call.args.event === "application-warning")
    .map((call) => call.args.payload);
const figure = (page) =>
  page.evaluate(() => {
    const element = document.querySelector("[data-testid=pixel-character]");
    return (
      element && {
        id: element.dataset.assetId,
        image: element.style.backgroundImage,
        size: element.style.backgroundSize,
      }
    );
  });

describe("the character feed", () => {
  test("a refused subscription is retried after 250 ms, doubling up to 5 s", async () => {
    const refusals = Array(8).fill({ error: "not allowed" });
    const { page, shell } = await open({
      plans: { [`${LISTEN} character-library-changed`]: refusals },
    });
    await page.clock.runFor(30_000);
    const attempts = (await shell.calls(LISTEN)).filter(
      (call) => call.args.event === "character-library-changed",
    );
    assert.deepEqual(
      attempts.map((call) => call.at - START_TIME),
      [0, 250, 750, 1750, 3750, 7750, 12750, 17750, 22750],
    );
    assert.deepEqual(
      (await loads(shell)).map((call) => call.at - START_TIME),
      [0, 22750],
      "granted: load once more",
    );
    await shell.push("character-library-changed", null);
    assert.equal((await loads(shell)).length, 3);
  });

  test("events that arrive during a load cause exactly one further load", async () => {
    const { page, shell } = await open({ plans: { get_selected_character_assets: ["hold"] } });
    await shell.push("character-library-changed", null);
    await shell.push("character-library-changed", null);
    await shell.push("character-library-changed", null);
    const [first] = await loads(shell);
    assert.equal((await loads(shell)).length, 1);
    await shell.settle(first.sequence, builtin("pelmoranth-athlete-one"));
    await page.clock.runFor(1000);
    assert.equal((await loads(shell)).length, 2);
  });

  test("a failed load keeps the last character and warns once while the warning stays the same", async () => {
    const failure = { error: { code: "character", message: "library unreadable" } };
    const { page, shell } = await open({
      plans: {
        get_selected_character_assets: [
          builtin("pelmoranth-athlete-one"),
          failure,
          failure,
          builtin("pelmoranth-athlete-one"),
          failure,
        ],
      },
    });
    await shell.push("reminder-animation-command", command(A, "idle"));
    assert.equal((await figure(page)).id, "pelmoranth-athlete-one");
    assert.deepEqual(await warnings(shell), [LOAD_WARNING]);
    await shell.push("character-library-changed", null);
    assert.equal((await figure(page)).id, "pelmoranth-athlete-one");
    assert.deepEqual(await warnings(shell), [LOAD_WARNING]);
    await shell.push("character-library-changed", null);
    await shell.push("character-library-changed", null);
    assert.deepEqual(
      await warnings(shell),
      [LOAD_WARNING, LOAD_WARNING],
      "a new failure after a good load warns again",
    );
  });

  test("the backend's fallback warning is passed on as an application warning; a failed emission is ignored", async () => {
    const fallback = "selected custom character is unavailable; using Athlete Two";
    const { shell } = await open({
      plans: {
        get_selected_character_assets: [
          builtin("pelmoranth-athlete-two", fallback),
          builtin("pelmoranth-athlete-two", fallback),
        ],
        "plugin:event|emit application-warning": [{ error: "emit failed" }],
      },
    });
    assert.deepEqual(await warnings(shell), [fallback]);
  });

  test("custom characters are drawn from their data: URLs under the page's policy", async () => {
    const { page, shell } = await open({
      plans: { get_selected_character_assets: [custom(), custom()] },
    });
    await shell.push("reminder-animation-command", command(A, "revealingHud"));
    const drawn = await figure(page);
    assert.equal(drawn.id, "c-42");
    assert.match(drawn.image, /^url\("data:image\/png;base64,/);
    assert.equal(drawn.size, "400% 400%");
    // revealingHud holds frame 0: the figure's middle shows frame 0's colour.
    const box = await page.getByTestId("pixel-character").boundingBox();
    const shot = readPng(
      await page.screenshot({
        clip: { x: box.x + box.width / 2, y: box.y + box.height / 2, width: 1, height: 1 },
      }),
    );
    assert.deepEqual([...shot.rgba.subarray(0, 3)], FRAME_COLOURS[0].slice(0, 3));
  });

  test("built-in ids draw their own sheets and an unknown one draws Athlete Two", async () => {
    const sheets = {};
    for (const id of [
      "pelmoranth-athlete-two",
      "pelmoranth-athlete-one",
      "pelmoranth-athlete-nine",
    ]) {
      const { page, shell } = await open({
        plans: { get_selected_character_assets: [builtin(id), builtin(id)] },
      });
      await shell.push("reminder-animation-command", command(A, "walkingIn"));
      sheets[id] = await figure(page);
    }
    assert.equal(sheets["pelmoranth-athlete-nine"].id, "pelmoranth-athlete-two");
    assert.equal(sheets["pelmoranth-athlete-nine"].image, sheets["pelmoranth-athlete-two"].image);
    assert.notEqual(sheets["pelmoranth-athlete-one"].image, sheets["pelmoranth-athlete-two"].image);
    assert.match(
      sheets["pelmoranth-athlete-one"].image,
      /^url\("\/assets\/walk-[A-Za-z0-9_-]{8}\.png"\)$/,
    );
  });
});
