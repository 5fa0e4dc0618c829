// The character view's page tests: the view hosted by a small test page built from the same
// sources, served under the shell's policy with the bridge double and the virtual clock of
// harness.mjs.

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before } from "node:test";
import { build } from "vite";
import { encodePng } from "../../tools/png.mjs";
import { openBrowser, openReminderPage } from "./harness.mjs";

const entryFolder = join(import.meta.dirname, "character-page");

async function buildCharacterPage() {
  const outDir = mkdtempSync(join(tmpdir(), "pelmoranth-character-page-"));
  await build({
    configFile: false,
    root: entryFolder,
    base: "/",
    logLevel: "error",
    esbuild: { jsx: "automatic", jsxImportSource: "preact" },
    build: {
      outDir,
      emptyOutDir: true,
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      target: "es2022",
    },
  });
  return outDir;
}

export function characterSuite() {
  let dist;
  let browser;
  let pages = [];
  before(async () => {
    dist = await buildCharacterPage();
    browser = await openBrowser(dist);
  });
  after(async () => {
    await browser.close();
    rmSync(dist, { recursive: true, force: true });
  });
  afterEach(async () => {
    const opened = pages;
    pages = [];
    for (const { page } of opened) await page.close();
    assert.deepEqual(
      opened.flatMap(({ errors }) => errors),
      [],
    );
  });
  return async ({ query = "", ...options } = {}) => {
    const opened = await openReminderPage(browser, { ...options, path: `index.html${query}` });
    pages.push(opened);
    opened.host = {
      show: (shown) => opened.page.evaluate((value) => window.__host.show(value), shown),
      enable: (enabled) => opened.page.evaluate((value) => window.__host.enable(value), enabled),
    };
    return opened;
  };
}

// Answers for every call of a command in a test (the double uses its plans up one per call).
export const always = (outcome) => Array(500).fill(outcome);

export const DRAFT = "5d0f7a3e-8c1b-4e2a-9d6f-1b3c5e7a9d2f";
export const OTHER = "b2e4c6a8-0f1d-4b3e-8a5c-7e9f1d3b5a7c";
export const CANDIDATE_A = "c0a1b2c3-d4e5-4f60-8172-8394a5b6c7d8";
export const CANDIDATE_B = "d1b2c3d4-e5f6-4071-8283-94a5b6c7d8e9";

export const snapshot = ({
  pending = [],
  installed = [],
  selected = "pelmoranth-athlete-two",
  vaultAvailable = true,
  warning = null,
} = {}) => ({
  selectedCharacterId: selected,
  installed: installed.map(([id, displayName]) => ({
    id,
    displayName,
    manifestSha256: `sha-${id}`,
    installedAt: "2026-01-05T09:00:00Z",
  })),
  pending: pending.map(([characterId, lastPublicStatus]) => ({
    characterId,
    lastPublicStatus,
    lastCheckedAt: null,
  })),
  vaultAvailable,
  warning,
});

export const status = (characterId, value, overrides = {}) => ({
  characterId,
  status: value,
  message: "",
  inputError: null,
  candidates: [],
  rerollAvailable: false,
  selectedCandidateId: null,
  ready: value === "ready",
  updatedAt: "2026-01-05T09:00:00Z",
  ...overrides,
});

// A small picture for candidates and references: a square of pixel-art stripes in two colours.
export function picture(width, height, [r, g, b] = [35, 122, 75]) {
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const on = (Math.floor(x / 4) + Math.floor(y / 4)) % 2 === 0;
      rgba.set(on ? [r, g, b, 255] : [240, 220, 120, 255], (y * width + x) * 4);
    }
  }
  return encodePng(width, height, rgba);
}

export const dataUrl = (png) => `data:image/png;base64,${png.toString("base64")}`;

export const twoCandidates = () => [
  { id: CANDIDATE_A, label: "A", imageUrl: dataUrl(picture(32, 32)), selected: false },
  {
    id: CANDIDATE_B,
    label: "B",
    imageUrl: dataUrl(picture(32, 32, [180, 60, 40])),
    selected: false,
  },
];

// Opens the view with one pending draft at the given stage; its refresh answers that stage.
export async function openDraft(open, stage, { overrides = {}, plans = {}, ...options } = {}) {
  const opened = await open({
    ...options,
    plans: {
      get_character_snapshot: always({ value: snapshot({ pending: [[DRAFT, stage]] }) }),
      refresh_character_status: always({ value: status(DRAFT, stage, overrides) }),
      ...plans,
    },
  });
  await opened.page.clock.runFor(100);
  return opened;
}

export const calledWith = async (shell, command) =>
  (await shell.calls(command)).map((call) => call.args);
