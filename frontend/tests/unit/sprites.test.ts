import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { PixelCharacter } from "../../src/shared/character/PixelCharacter";
import {
  builtinCanonicalUrl,
  type CharacterSheets,
  SHEET_LAYOUT_ERROR,
  sheetBackground,
  sheetsForAssets,
  sixteenFrameSheet,
} from "../../src/shared/character/sprites";
import { readPng } from "../../tools/png.mjs";

describe("sheet layout", () => {
  it.each([
    ["3 columns", { columns: 3, rows: 4, frameCount: 16 }],
    ["5 rows", { columns: 4, rows: 5, frameCount: 16 }],
    ["15 frames", { columns: 4, rows: 4, frameCount: 15 }],
  ])("a sheet with %s stops the drawing", (_, layout) => {
    const sheet = { ...layout, imageUrl: "/assets/walk.png" };
    expect(() => sheetBackground(sheet)).toThrow(SHEET_LAYOUT_ERROR);
    const sheets: CharacterSheets = { characterId: "c", walk: sheet, idle: sheet, squat: sheet };
    expect(() => PixelCharacter({ sheets, motion: "walk" })).toThrow(
      "Character sprites must use a sixteen-frame 4 by 4 sheet",
    );
  });

  it("a 4 by 4 sheet of sixteen frames fills the element with one frame", () => {
    expect(sheetBackground(sixteenFrameSheet('data:image/png;base64,AAA"'))).toEqual({
      backgroundImage: 'url("data:image/png;base64,AAA\\"")',
      backgroundSize: "400% 400%",
    });
  });

  it("draws the default size and character when none is given", () => {
    const element = PixelCharacter({ motion: "idle" });
    expect(element.props).toMatchObject({
      class: "pixel-character pixel-character--idle pixel-character--size-big",
      "data-asset-id": "pelmoranth-athlete-two",
      "data-frame-count": 16,
      "data-motion": "idle",
      "data-testid": "pixel-character",
      "aria-hidden": "true",
    });
  });
});

describe("choosing sheets", () => {
  const one = sheetsForAssets({ kind: "builtin", characterId: "pelmoranth-athlete-one" });
  const two = sheetsForAssets({ kind: "builtin", characterId: "pelmoranth-athlete-two" });

  it("gives each built-in character its own three sheets and still image", () => {
    const urls = [one.walk, one.idle, one.squat, two.walk, two.idle, two.squat].map(
      (sheet) => sheet.imageUrl,
    );
    expect(new Set(urls).size).toBe(6);
    expect(builtinCanonicalUrl("pelmoranth-athlete-one")).not.toBe(
      builtinCanonicalUrl("pelmoranth-athlete-two"),
    );
  });

  it("falls back to Athlete Two for an unknown built-in id", () => {
    expect(sheetsForAssets({ kind: "builtin", characterId: "pelmoranth-athlete-three" })).toEqual(
      two,
    );
    expect(builtinCanonicalUrl("unknown")).toBe(builtinCanonicalUrl("pelmoranth-athlete-two"));
  });

  it("takes a custom character's data: URLs as sixteen-frame sheets", () => {
    const sheets = sheetsForAssets({
      kind: "custom",
      characterId: "c-1",
      displayName: "Runner",
      canonicalUrl: "data:image/png;base64,c",
      walkUrl: "data:image/png;base64,w",
      idleUrl: "data:image/png;base64,i",
      squatUrl: "data:image/png;base64,s",
    });
    expect(sheets).toEqual({
      characterId: "c-1",
      walk: { columns: 4, rows: 4, frameCount: 16, imageUrl: "data:image/png;base64,w" },
      idle: { columns: 4, rows: 4, frameCount: 16, imageUrl: "data:image/png;base64,i" },
      squat: { columns: 4, rows: 4, frameCount: 16, imageUrl: "data:image/png;base64,s" },
    });
  });
});

// The drawn images themselves: geometry, and the shape of each motion read from the pixels.
const assets = join(import.meta.dirname, "..", "..", "assets");
const FRAME = 256;

interface Frame {
  top: number;
  bottom: number;
  centre: number;
  opaque: Set<number>;
  colours: string;
}

function framesOf(path: string): Frame[] {
  const png = readPng(readFileSync(path));
  expect([png.width, png.height, png.bitDepth, png.colorType]).toEqual([1024, 1024, 8, 6]);
  return Array.from({ length: 16 }, (_, k) => {
    const left = (k % 4) * FRAME;
    const top = Math.floor(k / 4) * FRAME;
    const frame: Frame = { top: FRAME, bottom: -1, centre: 0, opaque: new Set(), colours: "" };
    const colours: number[] = [];
    let xs = 0;
    for (let y = 0; y < FRAME; y++) {
      for (let x = 0; x < FRAME; x++) {
        // Fully opaque pixels are the figure; the shadow under it is translucent.
        if (png.rgba![((top + y) * 1024 + left + x) * 4 + 3] !== 255) continue;
        frame.top = Math.min(frame.top, y);
        frame.bottom = Math.max(frame.bottom, y);
        frame.opaque.add(y * FRAME + x);
        colours.push(
          ...png.rgba!.subarray(
            ((top + y) * 1024 + left + x) * 4,
            ((top + y) * 1024 + left + x) * 4 + 3,
          ),
        );
        xs += x;
      }
    }
    frame.centre = xs / frame.opaque.size;
    frame.colours = colours.join();
    return frame;
  });
}

const changed = (a: Frame, b: Frame) => {
  let differing = 0;
  for (const pixel of a.opaque) if (!b.opaque.has(pixel)) differing++;
  for (const pixel of b.opaque) if (!a.opaque.has(pixel)) differing++;
  return differing / Math.max(a.opaque.size, b.opaque.size);
};

describe.each(["athlete-one", "athlete-two"])("the %s images", (name) => {
  const folder = join(assets, "characters", name);
  const sheets = Object.fromEntries(
    ["walk", "idle", "squat"].map((motion) => [motion, framesOf(join(folder, `${motion}.png`))]),
  );

  it("stand every frame's figure on the bottom edge, roughly centred", () => {
    for (const [motion, frames] of Object.entries(sheets)) {
      frames.forEach((frame, k) => {
        expect(frame.bottom, `${motion} frame ${k}`).toBeGreaterThanOrEqual(FRAME - 12);
        expect(Math.abs(frame.centre - FRAME / 2), `${motion} frame ${k}`).toBeLessThan(
          FRAME * 0.15,
        );
      });
    }
  });

  it("squat from standing to lowest around frames 8 and 9 and back to standing in frame 15", () => {
    const heights = sheets.squat!.map((frame) => frame.bottom - frame.top);
    const lowest = Math.min(...heights);
    expect(heights[8]).toBe(lowest);
    expect(heights[9]).toBe(lowest);
    expect(lowest).toBeLessThan(heights[0]! * 0.8);
    expect(Math.abs(heights[15]! - heights[0]!)).toBeLessThanOrEqual(8);
    for (let k = 1; k <= 8; k++) expect(heights[k]).toBeLessThanOrEqual(heights[k - 1]!);
    for (let k = 10; k <= 15; k++) expect(heights[k]).toBeGreaterThanOrEqual(heights[k - 1]!);
  });

  it("walk and idle change a little from each frame to the next, the last leading back to the first", () => {
    for (const motion of ["walk", "idle"]) {
      const frames = sheets[motion]!;
      frames.forEach((frame, k) => {
        const next = frames[(k + 1) % 16]!;
        expect(changed(frame, next), `${motion} ${k} to ${(k + 1) % 16}`).toBeLessThan(
          motion === "idle" ? 0.2 : 0.35,
        );
      });
      expect(new Set(frames.map((frame) => frame.colours)).size, motion).toBe(16);
    }
  });

  it("has a 256 by 256 still image of the figure standing", () => {
    const still = readPng(readFileSync(join(folder, "canonical.png")));
    expect([still.width, still.height, still.bitDepth, still.colorType]).toEqual([256, 256, 8, 6]);
  });
});

it("has a 64 by 64 logo", () => {
  const logo = readPng(readFileSync(join(assets, "brand", "64x64.png")));
  expect([logo.width, logo.height, logo.bitDepth, logo.colorType]).toEqual([64, 64, 8, 6]);
});
