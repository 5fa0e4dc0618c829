#!/usr/bin/env node
// How soon each page is interactive in chromium: from the start of navigation to the moment its
// first answer button is in the document, with the shell double answering at once. Goals: the
// reminder page within 100 ms, the dashboard within 150 ms. The same is measured for a bare page
// whose one module script draws a button at once, served and loaded the same way: the difference
// is a page's own cost, the rest belongs to the machine and the loopback server.
//   node bench/page-startup.mjs [runs]

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { distFolder } from "../tests/support/dist.mjs";
import { A, command, openBrowser, openReminderPage } from "../tests/pages/harness.mjs";
import { MAIN_WINDOW, snapshot } from "../tests/pages/dashboard-support.mjs";

const runs = Number(process.argv[2] ?? 25);

const PAGES = [
  {
    what: "reminder page",
    path: "reminder.html",
    ready: "section.reminder-panel button",
    goal: 100,
    options: { plans: { get_current_reminder_animation_command: [{ value: command(A, "idle") }] } },
  },
  {
    what: "dashboard",
    path: "index.html",
    ready: "button.today-log-button",
    goal: 150,
    options: { viewport: MAIN_WINDOW, answers: { get_dashboard_snapshot: { value: snapshot() } } },
  },
];

// Notes the first moment the page's button exists, measured on the page's own clock.
function watchFor(selector) {
  new MutationObserver((_, observer) => {
    if (!document.querySelector(selector)) return;
    window.__interactiveAt = performance.now();
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true });
}

function bareFolder(paths) {
  const folder = mkdtempSync(join(tmpdir(), "pelmoranth-bare-page-"));
  mkdirSync(join(folder, "assets"));
  for (const path of paths) {
    writeFileSync(
      join(folder, path),
      '<!doctype html><html lang="en"><head><meta charset="UTF-8"><title>bare</title>' +
        '<script type="module" crossorigin src="/assets/bare.js"></script></head><body><div id="root"></div></body></html>',
    );
  }
  writeFileSync(
    join(folder, "assets", "bare.js"),
    'document.getElementById("root").innerHTML = \'<section class="reminder-panel"><button class="today-log-button">Log</button></section>\';\n',
  );
  return folder;
}

async function measure(dist, { path, ready, options }) {
  const browser = await openBrowser(dist);
  const timings = [];
  try {
    for (let run = 0; run < runs; run++) {
      const { page } = await openReminderPage(browser, {
        ...options,
        path,
        realTime: true,
        beforeLoad: (target) => target.addInitScript(watchFor, ready),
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

const line = (what, { median, slowest }) =>
  `${what}: interactive ${median.toFixed(1)} ms after navigation began (median of ${runs}, slowest ${slowest.toFixed(1)} ms)`;

const bare = bareFolder(PAGES.map((page) => page.path));
try {
  for (const page of PAGES) {
    const own = await measure(distFolder(), page);
    const baseline = await measure(bare, page);
    console.log(line(page.what, own));
    console.log(line(`bare page as ${page.path}`, baseline));
    console.log(`the ${page.what}'s own share: ${(own.median - baseline.median).toFixed(1)} ms`);
    console.log(`${own.median <= page.goal ? "within" : "over"} the goal of ${page.goal} ms`);
  }
} finally {
  rmSync(bare, { recursive: true, force: true });
}
