"""The dashboard with many logs, run inside run-gui-test (private Xvfb, session bus and data folder):
  - how long one get_dashboard_snapshot answer holds the GTK main thread;
  - how long logging a set holds it: the command's answer and the "dashboard-changed" emit to the page.
Each is measured twice: as the longest wait of a no-op handed to the main loop every millisecond
(what a user feels, lengthened on a loaded machine by the wait for a processor), and as the longest
stretch of processor time the main thread spent between two polls of its loop.
Then, end to end with the dashboard shown, for each history length of --end-to-end-logs (ten sets
a day): from the page's log_manual_squats call to its answer, and to the first frame drawn after the
page's count changed (goal < 100 ms at 36,500 logs); and the stages behind it: a snapshot read
through the bridge (the shell's and the bridge's share, with the page's parse) and the page's
parse alone of the same text. The backend's share is in log_bench.cpp.
Usage: bench.py <benchmark program> [--logs N] [--runs N] [--end-to-end-logs 200,2000,36500]"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
import uuid

from guitest import WebDriver, bus_name_has_owner, onboarded_settings, wait_for


DATA_FOLDER = "com.pelmoranth.desktop"


def write_data_file(name, text):
    folder = os.path.join(os.environ["XDG_DATA_HOME"], DATA_FOLDER)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
        file.write(text)


def write_logs(count, per_day=None):
    """`count` logs a minute apart on one day, or `per_day` a day over the days before today."""
    start = 1_700_000_000_000
    day = 86_400_000
    if per_day:
        start = int(time.time() * 1000) - (count // per_day + 1) * day
    logs = []
    for i in range(count):
        at = start + (i // per_day * day + i % per_day * 3_600_000 if per_day else i * 60_000)
        logs.append(
            {
                "id": str(uuid.uuid4()),
                "timestampMs": at,
                "localDate": time.strftime("%Y-%m-%d", time.localtime(at / 1000))
                if per_day
                else "2023-11-14",
                "quantity": 10,
                "source": "reminder" if i % 2 == 0 else "manual",
            }
        )
    write_data_file("logs.json", json.dumps({"schemaVersion": 1, "logs": logs}, indent=2))


def held_during(driver, script):
    """The longest the main thread kept other work waiting while the page ran `script` (which calls
    `done` when finished), after the page has settled."""
    time.sleep(0.5)
    driver.invoke("main_thread_stall")
    driver.invoke("main_thread_longest_stretch")
    answer = driver.execute_async("const done = arguments[arguments.length - 1];" + script)
    # The emit reaches the page after the command's answer: give it time to land.
    time.sleep(1.0)
    held = driver.invoke("main_thread_stall")["value"]
    stretch = driver.invoke("main_thread_longest_stretch")["value"]
    return held, stretch, answer


def measure(program, runs):
    driver = WebDriver(program)
    try:
        driver.wait_until_loaded(timeout=120)
        driver.command("POST", "/timeouts", {"script": 180000})
        snapshot, logging = [], []
        for _ in range(runs):
            snapshot.append(
                held_during(
                    driver,
                    "window.__shell.invoke('get_dashboard_snapshot').then("
                    "(value) => done(value.logs.length), (error) => done(String(error)));",
                )
            )
            logging.append(
                held_during(
                    driver,
                    "window.__shell.invoke('log_manual_squats').then("
                    "(value) => done(value.logs.length), (error) => done(String(error)));",
                )
            )
        return snapshot, logging
    finally:
        driver.close()
        wait_for(
            lambda: not bus_name_has_owner("com.pelmoranth.desktop"),
            "the automated instance to end",
        )


def report(name, samples):
    holds = [held for held, _, _ in samples]
    stretches = [stretch for _, stretch, _ in samples]
    print(
        f"{name}: main thread held median {statistics.median(holds):.1f} ms, worst {max(holds):.1f} ms; "
        f"longest stretch of processor time median {statistics.median(stretches):.1f} ms, "
        f"worst {max(stretches):.1f} ms; over {len(holds)} runs, answers {[answer for _, _, answer in samples]} "
        "(goal < 16 ms)"
    )


END_TO_END = """
const done = arguments[arguments.length - 1];
const count = document.querySelector('[data-testid=today-count]');
const before = count.textContent;
const marks = {};
const start = performance.now();
new MutationObserver((changes, observer) => {
  if (count.textContent === before) return;
  observer.disconnect();
  requestAnimationFrame(() => { marks.drawn = performance.now() - start; });
}).observe(count, {subtree: true, characterData: true, childList: true});
window.__shell.invoke('log_manual_squats').then(() => { marks.answered = performance.now() - start; });
setTimeout(() => done(marks), 2000);
"""

SNAPSHOT_READ = """
const done = arguments[arguments.length - 1];
const start = performance.now();
window.__shell.invoke('get_dashboard_snapshot').then((snapshot) => {
  const read = performance.now() - start;
  const text = JSON.stringify(snapshot);
  const parsing = performance.now();
  JSON.parse(text);
  done({read, parse: performance.now() - parsing});
});
"""


def end_to_end(program, count, runs):
    write_data_file("settings.json", onboarded_settings())
    write_logs(count, per_day=10)
    driver = WebDriver(program)
    try:
        wait_for(
            lambda: driver.execute("return !!document.querySelector('[data-testid=today-count]')"),
            "the dashboard to show today",
            timeout=120,
        )
        driver.command("POST", "/timeouts", {"script": 60000})
        time.sleep(1)
        logs, reads = [], []
        for _ in range(runs):
            time.sleep(0.5)
            logs.append(driver.execute_async(END_TO_END))
            time.sleep(0.5)
            reads.append(driver.execute_async(SNAPSHOT_READ))
    finally:
        driver.close()
        wait_for(
            lambda: not bus_name_has_owner("com.pelmoranth.desktop"),
            "the automated instance to end",
        )

    def median(samples, key):
        return statistics.median(sample[key] for sample in samples if key in sample)

    print(
        f"{count} logs, end to end over {runs} logs: answered median {median(logs, 'answered'):.0f} ms, "
        f"drawn median {median(logs, 'drawn'):.0f} ms (worst {max(s.get('drawn', 2000) for s in logs):.0f}); "
        f"a snapshot read through the bridge {median(reads, 'read'):.0f} ms, of which the page's parse "
        f"{median(reads, 'parse'):.1f} ms (goal: drawn < 100 ms at 36,500 logs)",
        flush=True,
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--logs", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--end-to-end-logs", default="200,2000,36500")
    options = parser.parse_args()
    write_logs(options.logs)
    snapshot, logging = measure(options.program, options.runs)
    print(f"{options.logs} logs")
    report("get_dashboard_snapshot answer", snapshot)
    report("log_manual_squats answer and dashboard-changed emit", logging)
    for count in map(int, filter(None, options.end_to_end_logs.split(","))):
        end_to_end(options.program, count, options.runs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
