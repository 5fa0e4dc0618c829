#!/usr/bin/env node
// How soon the reminder page is interactive in chromium: from the start of navigation to the
// moment its panel with the answer buttons is in the document, with the shell double answering
// the current command at once. Goal: within 100 ms. Prints the median and the slowest of the runs,
// and, apart from the loopback server's share, the time from the arrival of the page's last script
// or style sheet to the same moment. The figures follow the machine's load: read them on a quiet one.
//   node bench/reminder-startup.mjs [runs]

import { command, openBrowser, openReminderPage, A } from "../tests/pages/harness.mjs";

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

const browser = await openBrowser();
const timings = [];
try {
  for (let run = 0; run < runs; run++) {
    const { page } = await openReminderPage(browser, {
      realTime: true,
      beforeLoad: (target) => target.addInitScript(watchForPanel),
      plans: { get_current_reminder_animation_command: [{ value: command(A, "idle") }] },
    });
    await page.waitForFunction(() => window.__interactiveAt !== undefined);
    timings.push(
      await page.evaluate(() => {
        const files = performance.getEntriesByType("resource").filter((entry) => /\.(js|css)$/.test(entry.name));
        return [window.__interactiveAt, window.__interactiveAt - Math.max(...files.map((entry) => entry.responseEnd))];
      }),
    );
    await page.close();
  }
} finally {
  await browser.close();
}
const summary = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], slowest: sorted.at(-1) };
};
const fromNavigation = summary(timings.map(([total]) => total));
const fromFiles = summary(timings.map(([, own]) => own));
console.log(
  `reminder page interactive ${fromNavigation.median.toFixed(1)} ms after navigation began ` +
    `(median of ${runs}, slowest ${fromNavigation.slowest.toFixed(1)} ms)`,
);
console.log(
  `and ${fromFiles.median.toFixed(1)} ms after its last script or style sheet arrived ` +
    `(slowest ${fromFiles.slowest.toFixed(1)} ms)`,
);
console.log(`${fromNavigation.median <= GOAL_MS ? "within" : "over"} the goal of ${GOAL_MS} ms`);
