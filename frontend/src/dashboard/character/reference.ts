// The character details both forms send: the description within its limit and a reference image
// checked in the page before a single byte leaves it. The character service checks everything
// again; these checks only spare the user a round trip with a file it would refuse.

import { useRef, useState } from "preact/hooks";
import type { CharacterGenerationInput } from "../../shared/records";

export const DESCRIPTION_LIMIT = 600;
export const DESCRIPTION_TOO_LONG = "Description must be 600 characters or fewer.";
export const REFERENCE_BYTE_LIMIT = 8 * 1024 * 1024;
export const REFERENCE_SIDE_LIMIT = 4096;
export const REFERENCE_TYPES = "image/png,image/jpeg";
export const WRONG_TYPE = "Choose a PNG or JPEG image.";
export const TOO_LARGE = "Reference image must be 8 MB or smaller.";
export const UNREADABLE = "Reference image could not be read.";

// Counted in code points, as the service counts them: an emoji is one character, not two.
export const descriptionLength = (description: string) => [...description].length;
export const isDescriptionTooLong = (description: string) =>
  descriptionLength(description) > DESCRIPTION_LIMIT;

export interface AcceptedReference {
  name: string;
  contentType: "image/png" | "image/jpeg";
  bytes: Uint8Array;
}

export interface Dimensions {
  width: number;
  height: number;
}

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const IHDR = [73, 72, 68, 82];
const readU32 = (bytes: Uint8Array, at: number) =>
  ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
const readU16 = (bytes: Uint8Array, at: number) => (bytes[at] << 8) | bytes[at + 1];
const startsWith = (bytes: Uint8Array, at: number, expected: number[]) =>
  expected.every((value, index) => bytes[at + index] === value);

function pngDimensions(bytes: Uint8Array): Dimensions | null {
  if (bytes.length < 24 || !startsWith(bytes, 0, PNG_SIGNATURE)) return null;
  if (readU32(bytes, 8) !== 13 || !startsWith(bytes, 12, IHDR)) return null;
  return { width: readU32(bytes, 16), height: readU32(bytes, 20) };
}

const isStartOfFrame = (marker: number) =>
  marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;

// Walks the segments up to the first start-of-frame; a scan, an end marker or a damaged length
// before it means the header says nothing usable.
function jpegDimensions(bytes: Uint8Array): Dimensions | null {
  if (bytes.length < 11 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  for (;;) {
    while (at < bytes.length && bytes[at] === 0xff) at += 1;
    if (at >= bytes.length) return null;
    const marker = bytes[at];
    at += 1;
    if (marker === 0x00 || marker === 0xd9 || marker === 0xda) return null;
    if (marker >= 0xd0 && marker <= 0xd7) continue;
    if (at + 2 > bytes.length) return null;
    const length = readU16(bytes, at);
    if (length < 2 || at + length > bytes.length) return null;
    if (isStartOfFrame(marker)) {
      if (length < 7) return null;
      return { height: readU16(bytes, at + 3), width: readU16(bytes, at + 5) };
    }
    at += length;
  }
}

export function headerDimensions(bytes: Uint8Array, contentType: string): Dimensions | null {
  return contentType === "image/png" ? pngDimensions(bytes) : jpegDimensions(bytes);
}

const withinSideLimit = (size: Dimensions | null): boolean =>
  size !== null &&
  [size.width, size.height].every((side) => side >= 1 && side <= REFERENCE_SIDE_LIMIT);

async function decodedDimensions(file: Blob): Promise<Dimensions> {
  const bitmap = await createImageBitmap(file);
  try {
    return { width: bitmap.width, height: bitmap.height };
  } finally {
    bitmap.close();
  }
}

export type ReferenceCheck = { error: string } | { accepted: AcceptedReference };

export async function checkReference(file: File): Promise<ReferenceCheck> {
  const contentType = file.type;
  if (contentType !== "image/png" && contentType !== "image/jpeg") return { error: WRONG_TYPE };
  if (file.size > REFERENCE_BYTE_LIMIT) return { error: TOO_LARGE };
  if (file.size === 0) return { error: UNREADABLE };
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (!withinSideLimit(headerDimensions(bytes, contentType))) return { error: UNREADABLE };
    if (!withinSideLimit(await decodedDimensions(file))) return { error: UNREADABLE };
    return { accepted: { name: file.name, contentType, bytes } };
  } catch {
    return { error: UNREADABLE };
  }
}

export const hasNewDetails = (description: string, reference: AcceptedReference | null) =>
  description.trim() !== "" || reference !== null;

export function generationInput(
  description: string,
  reference: AcceptedReference | null,
  rightsConfirmed: boolean,
): CharacterGenerationInput {
  const prompt = description.trim();
  return {
    prompt: prompt === "" ? null : prompt,
    referenceBytes: reference ? Array.from(reference.bytes) : null,
    referenceContentType: reference?.contentType ?? null,
    rightsConfirmed,
  };
}

export interface ReferenceField {
  accepted: AcceptedReference | null;
  error: string | null;
  checking: boolean;
  fileInput: { current: HTMLInputElement | null };
  choose: (file: File | null) => void;
  remove: () => void;
}

// One reference field's state. Each field has its own check sequence: a check that ends after a
// newer choice (or a removal) is dropped, so only the last chosen file ever counts.
export function useReferenceField(): ReferenceField {
  const [accepted, setAccepted] = useState<AcceptedReference | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const sequence = useRef(0);
  const fileInput = useRef<HTMLInputElement | null>(null);

  const reset = () => {
    sequence.current += 1;
    setAccepted(null);
    setError(null);
    setChecking(false);
    return sequence.current;
  };

  const choose = (file: File | null) => {
    const current = reset();
    if (!file) return;
    setChecking(true);
    void checkReference(file).then((result) => {
      if (current !== sequence.current) return;
      setChecking(false);
      if ("error" in result) setError(result.error);
      else setAccepted(result.accepted);
    });
  };

  const remove = () => {
    reset();
    if (fileInput.current) fileInput.current.value = "";
  };

  return { accepted, error, checking, fileInput, choose, remove };
}
