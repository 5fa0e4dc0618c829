// The character view's pure parts: the reference header walk, the back-off bounds, and a feed
// letting go of what it started when it is disabled.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  CharacterFeedEngine,
  backoffDelay,
  type CharacterFeedClient,
} from "../../src/dashboard/character/characterFeed";
import { headerDimensions } from "../../src/dashboard/character/reference";

const segment = (marker: number, body: number[]) => [
  0xff,
  marker,
  (body.length + 2) >> 8,
  (body.length + 2) & 0xff,
  ...body,
];
const frame = (marker: number, width: number, height: number) =>
  segment(marker, [8, height >> 8, height & 0xff, width >> 8, width & 0xff, 3, 1, 0x22, 0]);
const jpeg = (...parts: number[][]) => new Uint8Array([0xff, 0xd8, ...parts.flat()]);

describe("headerDimensions", () => {
  it.each([
    [
      "APP0 and a comment before the frame",
      jpeg(
        segment(0xe0, [74, 70, 73, 70, 0, 1, 1]),
        segment(0xfe, [104, 105]),
        frame(0xc0, 640, 480),
      ),
      { width: 640, height: 480 },
    ],
    [
      "fill bytes and a restart marker before a progressive frame",
      jpeg([0xff, 0xff, 0xd3], frame(0xc2, 12, 34)),
      { width: 12, height: 34 },
    ],
    ["the scan before any frame", jpeg(segment(0xda, [1, 2, 3]), frame(0xc0, 10, 10)), null],
    [
      "a table segment (0xC4) is not a frame",
      jpeg(segment(0xc4, [0, 1, 2, 3, 4, 5, 6, 7]), frame(0xc1, 5, 6)),
      { width: 5, height: 6 },
    ],
    ["a length running past the data", jpeg([0xff, 0xe1, 0x40, 0x00, 1, 2, 3, 4, 5, 6, 7]), null],
    ["a frame shorter than 7", jpeg(segment(0xc0, [8, 0, 1, 0]), [0, 0, 0, 0, 0]), null],
    ["the end marker", jpeg([0xff, 0xd9, 0, 0, 0, 0, 0, 0, 0, 0]), null],
  ])("JPEG: %s", (_, bytes, expected) => {
    expect(headerDimensions(bytes, "image/jpeg")).toEqual(expected);
  });

  it("PNG: the header's size, or nothing when the signature or IHDR is missing", () => {
    const png = new Uint8Array([
      137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82, 0, 0, 0x10, 0x01, 0, 0, 0, 10,
    ]);
    expect(headerDimensions(png, "image/png")).toEqual({ width: 4097, height: 10 });
    expect(headerDimensions(png.subarray(0, 23), "image/png")).toBeNull();
    const notIhdr = png.slice();
    notIhdr[12] = 0x69;
    expect(headerDimensions(notIhdr, "image/png")).toBeNull();
    expect(headerDimensions(png, "image/jpeg")).toBeNull();
  });
});

describe("backoffDelay", () => {
  it.each([
    [1, 8000, 12_000],
    [2, 16_000, 24_000],
    [3, 32_000, 48_000],
    [4, 48_000, 60_000],
    [9, 48_000, 60_000],
  ])("after %i network failures: %i to %i ms", (failures, low, high) => {
    expect(backoffDelay(failures, () => 0)).toBe(low);
    expect(backoffDelay(failures, () => 0.999_999_9)).toBe(high);
  });
});

describe("CharacterFeedEngine when disabled", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("drops a read under way, releases late grants, and retries no subscription", async () => {
    let answer!: (value: unknown) => void;
    const unsubscribed: string[] = [];
    let grants = 0;
    const listen = (name: string) => async () => {
      grants += 1;
      if (name === "resume") throw new Error("refused");
      return async () => void unsubscribed.push(name);
    };
    const client: CharacterFeedClient = {
      getCharacterSnapshot: () =>
        new Promise((resolve) => (answer = resolve as (value: unknown) => void)),
      refreshCharacterStatus: vi.fn(),
      onCharacterStateChanged: listen("state"),
      onCharacterLibraryChanged: listen("library"),
      onCharacterResumeError: listen("resume"),
    };
    const states: unknown[] = [];
    const feed = new CharacterFeedEngine(client, (state) => states.push(state));
    feed.setShown(true);
    feed.setEnabled(true);
    await vi.advanceTimersByTimeAsync(0);
    feed.setEnabled(false);
    expect(unsubscribed.sort()).toEqual(["library", "state"]);
    const seen = states.length;
    answer({
      selectedCharacterId: "x",
      installed: [],
      pending: [],
      vaultAvailable: true,
      warning: null,
    });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(states.length).toBe(seen);
    expect(grants).toBe(3);
    expect(await feed.refresh()).toBeNull();
  });
});
