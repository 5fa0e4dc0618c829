// Sprite sheets of the reminder character: sixteen frames in a 4 by 4 grid, read row by row.
// Built-in characters bring their sheets from the asset table, custom ones as data: URLs.

import athleteOneCanonical from "../../../assets/characters/athlete-one/canonical.png";
import athleteOneIdle from "../../../assets/characters/athlete-one/idle.png";
import athleteOneSquat from "../../../assets/characters/athlete-one/squat.png";
import athleteOneWalk from "../../../assets/characters/athlete-one/walk.png";
import athleteTwoCanonical from "../../../assets/characters/athlete-two/canonical.png";
import athleteTwoIdle from "../../../assets/characters/athlete-two/idle.png";
import athleteTwoSquat from "../../../assets/characters/athlete-two/squat.png";
import athleteTwoWalk from "../../../assets/characters/athlete-two/walk.png";
import { DEFAULT_BUILTIN_CHARACTER_ID } from "../client";
import type { SelectedCharacterAssets } from "../records";

export interface SpriteSheet {
  columns: number;
  rows: number;
  frameCount: number;
  imageUrl: string;
}

export type Motion = "walk" | "idle" | "squat";

export interface CharacterSheets {
  characterId: string;
  walk: SpriteSheet;
  idle: SpriteSheet;
  squat: SpriteSheet;
}

export const SHEET_LAYOUT_ERROR = "Character sprites must use a sixteen-frame 4 by 4 sheet";

export const sixteenFrameSheet = (imageUrl: string): SpriteSheet => ({
  columns: 4,
  rows: 4,
  frameCount: 16,
  imageUrl,
});

interface BuiltinImages {
  canonical: string;
  walk: string;
  idle: string;
  squat: string;
}

const BUILTIN_IMAGES: Readonly<Record<string, BuiltinImages>> = {
  "pelmoranth-athlete-two": {
    canonical: athleteTwoCanonical,
    walk: athleteTwoWalk,
    idle: athleteTwoIdle,
    squat: athleteTwoSquat,
  },
  "pelmoranth-athlete-one": {
    canonical: athleteOneCanonical,
    walk: athleteOneWalk,
    idle: athleteOneIdle,
    squat: athleteOneSquat,
  },
};

function builtinImages(characterId: string): { characterId: string; images: BuiltinImages } {
  const images = BUILTIN_IMAGES[characterId];
  if (images) return { characterId, images };
  return {
    characterId: DEFAULT_BUILTIN_CHARACTER_ID,
    images: BUILTIN_IMAGES[DEFAULT_BUILTIN_CHARACTER_ID],
  };
}

// The still image the dashboard shows for a built-in character; unknown ids show the default one.
export const builtinCanonicalUrl = (characterId: string) =>
  builtinImages(characterId).images.canonical;

export function sheetsForAssets(assets: SelectedCharacterAssets): CharacterSheets {
  if (assets.kind === "custom") {
    return {
      characterId: assets.characterId,
      walk: sixteenFrameSheet(assets.walkUrl),
      idle: sixteenFrameSheet(assets.idleUrl),
      squat: sixteenFrameSheet(assets.squatUrl),
    };
  }
  const { characterId, images } = builtinImages(assets.characterId);
  return {
    characterId,
    walk: sixteenFrameSheet(images.walk),
    idle: sixteenFrameSheet(images.idle),
    squat: sixteenFrameSheet(images.squat),
  };
}

// Inline style that shows frame 0 of the sheet; the style sheet moves it through the frames.
export function sheetBackground(sheet: SpriteSheet): {
  backgroundImage: string;
  backgroundSize: string;
} {
  if (sheet.columns !== 4 || sheet.rows !== 4 || sheet.frameCount !== 16)
    throw new Error(SHEET_LAYOUT_ERROR);
  return {
    backgroundImage: `url(${JSON.stringify(sheet.imageUrl)})`,
    backgroundSize: `${sheet.columns * 100}% ${sheet.rows * 100}%`,
  };
}
