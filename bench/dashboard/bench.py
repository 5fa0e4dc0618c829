"""The dashboard with many logs, run inside run-gui-test (private Xvfb, session bus and data folder):
  - how long one get_dashboard_snapshot answer holds the GTK main thread;
  - how long logging a set holds it: the command's answer and the "dashboard-changed" emit to the page.
Each is measured twice: as the longest wait of a no-op handed to the main loop every millisecond
(what a user feels, lengthened on a loaded machine by the wait for a processor), and as the longest
stretch of processor time the main thread spent between two polls of its loop.
Usage: bench.py <benchmark program> [--logs N] [--runs N]"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time
import uuid

from guitest import WebDriver, bus_name_has_owner, wait_for


def write_logs(count):
    folder = os.path.join(os.environ["XDG_DATA_HOME"], "com.pelmoranth.desktop")
    os.makedirs(folder, exist_ok=True)
    start = 1_700_000_000_000
    logs = [{"id": str(uuid.uuid4()), "timestampMs": start + i * 60_000, "localDate": "2023-11-14",
             "quantity": 10, "source": "reminder" if i % 2 == 0 else "manual"} for i in range(count)]
    with open(os.path.join(folder, "logs.json"), "w", encoding="utf-8") as file:
        json.dump({"schemaVersion": 1, "logs": logs}, file, indent=2)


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
            snapshot.append(held_during(driver, "window.__shell.invoke('get_dashboard_snapshot').then("
                                        "(value) => done(value.logs.length), (error) => done(String(error)));"))
            logging.append(held_during(driver, "window.__shell.invoke('log_manual_squats').then("
                                       "(value) => done(value.logs.length), (error) => done(String(error)));"))
        return snapshot, logging
    finally:
        driver.close()
        wait_for(lambda: not bus_name_has_owner("com.pelmoranth.desktop"), "the automated instance to end")


def report(name, samples):
    holds = [held for held, _, _ in samples]
    stretches = [stretch for _, stretch, _ in samples]
    print(f"{name}: main thread held median {statistics.median(holds):.1f} ms, worst {max(holds):.1f} ms; "
          f"longest stretch of processor time median {statistics.median(stretches):.1f} ms, "
          f"worst {max(stretches):.1f} ms; over {len(holds)} runs, answers {[answer for _, _, answer in samples]} "
          "(goal < 16 ms)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--logs", type=int, default=100_000)
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    write_logs(options.logs)
    snapshot, logging = measure(options.program, options.runs)
    print(f"{options.logs} logs")
    report("get_dashboard_snapshot answer", snapshot)
    report("log_manual_squats answer and dashboard-changed emit", logging)
    return 0


if __name__ == "__main__":
    sys.exit(main())
