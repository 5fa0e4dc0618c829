#!/usr/bin/env node
// How soon the reminder page is interactive in chromium: from the start of navigation to the
// moment its panel with the answer buttons is in the document, with the shell double answering
// the current command at once. Goal: within 100 ms. The same is measured for a bare page whose
// one module script draws a button at once, served and loaded the same way: the difference is
// the reminder page's own cost, the rest belongs to the machine and the loopback server.
//   node bench/reminder-startup.mjs [runs]

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { distFolder } from "../tests/support/dist.mjs";
import { A, command, openBrowser, openReminderPage } from "../tests/pages/harness.mjs";

const GOAL_MS = 100;
const runs = Number(process.argv[2] ?? 25);

// Notes the first moment a button of the panel exists, measured on the page's own clock.
function watchForPanel() {
  new MutationObserver((_, observer) => {
    if (!document.querySelector("section.reminder-panel button")) return;
    window.__interactiveAt = performance.now();
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
}

function bareFolder() {
  const folder = mkdtempSync(join(tmpdir(), "pelmoranth-bare-page-"));
  mkdirSync(join(folder, "assets"));
  writeFileSync(
    join(folder, "reminder.html"),
    '<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>bare</title>' +
      '<script type="module" crossorigin src="/assets/bare.js"></script></head><body><div id="root"></div></body></html>',
  );
  writeFileSync(
    join(folder, "assets", "bare.js"),
    'document.getElementById("root").innerHTML = \'<section class="reminder-panel"><button>Log</button></section>\';\n',
  );
  return folder;
}

async function measure(dist) {
  const browser = await openBrowser(dist);
  const timings = [];
  try {
    for (let run = 0; run < runs; run++) {
      const { page } = await openReminderPage(browser, {
        realTime: true,
        beforeLoad: (target) => target.addInitScript(watchForPanel),
        plans: { get_current_reminder_animation_command: [{ value: command(A, "idle") }] },
      });
      await page.waitForFunction(() => window.__interactiveAt !== undefined);
      timings.push(await page.evaluate(() => window.__interactiveAt));
      await page.close();
    }
  } finally {
    await browser.close();
  }
  const sorted = timings.sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], slowest: sorted.at(-1) };
}

const bare = bareFolder();
try {
  const page = await measure(distFolder());
  const baseline = await measure(bare);
  const line = (what, { median, slowest }) =>
    `${what}: interactive ${median.toFixed(1)} ms after navigation began (median of ${runs}, slowest ${slowest.toFixed(1)} ms)`;
  console.log(line("reminder page", page));
  console.log(line("bare page", baseline));
  console.log(`the reminder page's own share: ${(page.median - baseline.median).toFixed(1)} ms`);
  console.log(`${page.median <= GOAL_MS ? "within" : "over"} the goal of ${GOAL_MS} ms`);
} finally {
  rmSync(bare, { recursive: true, force: true });
}
