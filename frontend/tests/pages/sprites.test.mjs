// The sprite sheets as the reminder panel plays them: frame timing, sizes, hard pixel edges, and
// screenshots of both characters in both sizes (kept as test artifacts for a person to look at).

import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { readPng } from "../../tools/png.mjs";
import { A, artifactsFolder, command, pageSuite } from "./harness.mjs";

const builtin = (characterId) => ({
  value: { assets: { kind: "builtin", characterId }, warning: null },
});

const open = pageSuite();

// Moves the figure's sprite animation to `time` ms and answers the frame it shows (0 to 15).
const frameAt = (page, time) =>
  page.evaluate((at) => {
    const figure = document.querySelector("[data-testid=pixel-character]");
    // A finished animation without fill leaves the element's list, so keep hold of it.
    figure.spriteAnimation ??= figure
      .getAnimations()
      .find((entry) => entry.animationName === "pixel-sprite-sixteen-frames");
    const animation = figure.spriteAnimation;
    animation.pause();
    animation.currentTime = at;
    const [x, y] = getComputedStyle(figure)
      .backgroundPosition.split(" ")
      .map((value) => Math.round(parseFloat(value) / 33.3333));
    return y * 4 + x;
  }, time);

describe("frames", () => {
  const CASES = [
    // motion's phase, time in ms, frame shown
    ["squatting", 0, 0],
    ["squatting", 62, 0],
    ["squatting", 63, 1],
    ["squatting", 8530, 8],
    ["squatting", 9590, 9],
    ["squatting", 9999, 15],
    ["squatting", 10_000, 0],
    ["squatting", 12_000, 0],
    ["walkingIn", 0, 0],
    ["walkingIn", 700, 8],
    ["walkingIn", 1399, 15],
    ["walkingIn", 1400, 15],
    ["walkingIn", 5000, 15],
    ["idle", 0, 0],
    ["idle", 1550, 15],
    ["idle", 1650, 0],
    ["idle", 16_150, 1],
  ];

  test("squat plays ten 1 s cycles and ends on frame 0; walk holds frame 15; idle loops", async () => {
    const { page, shell } = await open();
    for (const phase of ["squatting", "walkingIn", "idle"]) {
      await shell.push("reminder-animation-command", command(A, phase));
      const timing = await page.evaluate(() => {
        const animation = document
          .querySelector("[data-testid=pixel-character]")
          .getAnimations()[0];
        const { duration, iterations } = animation.effect.getTiming();
        return [duration, iterations];
      });
      assert.deepEqual(
        timing,
        { squatting: [1000, 10], walkingIn: [1400, 1], idle: [1600, Infinity] }[phase],
      );
      for (const [, time, frame] of CASES.filter(([wanted]) => wanted === phase)) {
        assert.equal(await frameAt(page, time), frame, `${phase} at ${time} ms`);
      }
    }
  });
});

describe("sizes", () => {
  for (const [size, pixels] of [
    ["small", 128],
    ["big", 256],
  ]) {
    test(`the ${size} figure shows each frame at ${pixels} by ${pixels} pixels with hard edges`, async () => {
      const { page, shell } = await open({ size });
      await shell.push("reminder-animation-command", command(A, "idle", { characterSize: size }));
      const figure = page.getByTestId("pixel-character");
      const box = await figure.boundingBox();
      assert.deepEqual([box.width, box.height], [pixels, pixels]);
      const rendering = await figure.evaluate(
        (element) => getComputedStyle(element).imageRendering,
      );
      assert.equal(rendering, "pixelated");
      // The panel fits its window: the figure stands on the window's bottom padding.
      const viewport = page.viewportSize();
      assert.ok(box.y + box.height <= viewport.height);
    });
  }
});

describe("screenshots", () => {
  const STILLS = [
    // phase, sprite time in ms, panel time in ms
    ["walkingIn", 700, 700],
    ["squatting", 8530, 0],
    ["idle", 0, 0],
  ];

  for (const character of ["pelmoranth-athlete-two", "pelmoranth-athlete-one"]) {
    for (const size of ["small", "big"]) {
      test(`${character} in ${size} size walks in, squats and waits`, async () => {
        const { page, shell } = await open({
          size,
          plans: { get_selected_character_assets: [builtin(character), builtin(character)] },
        });
        for (const [phase, spriteTime, panelTime] of STILLS) {
          await shell.push(
            "reminder-animation-command",
            command(A, phase, { characterSize: size }),
          );
          await page.evaluate(
            ([spriteAt, panelAt]) => {
              for (const animation of document.getAnimations()) {
                animation.pause();
                animation.currentTime =
                  animation.animationName === "pixel-sprite-sixteen-frames" ? spriteAt : panelAt;
              }
            },
            [spriteTime, panelTime],
          );
          const path = join(artifactsFolder(), `reminder-${character}-${size}-${phase}.png`);
          const shot = readPng(await page.screenshot({ path, omitBackground: true }));
          const opaque = (x, y) => shot.rgba[(y * shot.width + x) * 4 + 3] > 0;
          assert.equal(opaque(0, 0), false, "the window's corner stays transparent");
          const figure = await page.getByTestId("pixel-character").boundingBox();
          let drawn = 0;
          for (
            let y = Math.max(0, Math.floor(figure.y));
            y < Math.min(shot.height, figure.y + figure.height);
            y++
          ) {
            for (
              let x = Math.max(0, Math.floor(figure.x));
              x < Math.min(shot.width, figure.x + figure.width);
              x++
            )
              drawn += opaque(x, y);
          }
          assert.ok(
            drawn > figure.width * figure.height * 0.08,
            `${phase}: the figure is drawn (${drawn} pixels)`,
          );
        }
      });
    }
  }
});
