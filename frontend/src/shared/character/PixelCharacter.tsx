import { DEFAULT_BUILTIN_CHARACTER_ID } from "../client";
import type { CharacterSize } from "../records";
import "./pixel-character.css";
import { type CharacterSheets, type Motion, sheetBackground, sheetsForAssets } from "./sprites";

const DEFAULT_SHEETS = sheetsForAssets({
  kind: "builtin",
  characterId: DEFAULT_BUILTIN_CHARACTER_ID,
});

export interface PixelCharacterProps {
  sheets?: CharacterSheets;
  motion: Motion;
  size?: CharacterSize;
  // Shows frame 0 of the motion without playing it.
  still?: boolean;
  // The sheets face right; a mirrored figure faces left.
  mirrored?: boolean;
}

export function PixelCharacter({
  sheets = DEFAULT_SHEETS,
  motion,
  size = "big",
  still = false,
  mirrored = false,
}: PixelCharacterProps) {
  const sheet = sheets[motion];
  const classes = [
    "pixel-character",
    `pixel-character--${motion}`,
    `pixel-character--size-${size}`,
  ];
  if (still) classes.push("pixel-character--still");
  if (mirrored) classes.push("pixel-character--mirrored");
  return (
    <div
      aria-hidden="true"
      class={classes.join(" ")}
      data-asset-id={sheets.characterId}
      data-frame-count={sheet.frameCount}
      data-motion={motion}
      data-testid="pixel-character"
      style={sheetBackground(sheet)}
    />
  );
}
