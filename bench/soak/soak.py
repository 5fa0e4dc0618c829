#!/usr/bin/env python3
"""Weeks without a restart: the real program (the automation build) driven through scheduled
reminders, each through its whole cycle as a user meets it: the panel walks in on its slot, squats,
waits, takes a click on "Log 10 Squats" or "Dismiss" in turn, walks out and hides. Between two
reminders the program's wall clock is moved to a few seconds before the next slot (a second launch
with --automation-local-start, which only the automation build takes), so a slot comes every
twenty seconds or so instead of every half hour.

Every `--sample-every` reminders it samples PSS and its anonymous part (/proc/<pid>/smaps_rollup)
of each process of the program's tree, and at the end it prints the table and checks:
  - every reminder appeared on its slot (never before, at most `--late-seconds` after) and the slot
    after it was the next one planned;
  - logs.json holds exactly the logged sets, each once, each from a reminder;
  - the web process's anonymous memory after the last reminder is within 20 MiB of its level after
    the first sample, the program's and the network process's within 5 MiB.
The dashboard is open throughout, as after a first start. WebKit's compositing is off as in the GUI
tests unless --compositing is given (a desktop composites; Xvfb offers only software OpenGL).

One command from the repository, about 90 minutes for 300 reminders:
    bench/soak/soak.py [--reminders 300] [--sample-every 25] [--compositing]
It makes the automation build in build/ (as scripts/test does) unless --program names a binary, and
runs itself inside tests/support/gui/run-gui-test (private Xvfb, session bus and data folders).
Exits 1 when a check fails."""

import argparse
import datetime
import json
import os
import pathlib
import subprocess
import sys
import time

root = pathlib.Path(__file__).resolve().parents[2]
gui_support = root / "tests" / "support" / "gui"
sys.path.insert(0, str(gui_support))

from guitest import (  # noqa: E402
    WebDriver,
    bus_name_owner_pid,
    find_window,
    move_program_clock,
    wait_for,
)

DATA_FOLDER = "com.pelmoranth.desktop"
REMINDER_TITLE = "Pelmoranth Reminder"
PROGRAM_NAME = "com.pelmoranth.desktop"
# Every day, every 45 minutes from 09:00 to 17:00.
SETTINGS = {
    "schemaVersion": 1,
    "activeDays": [1, 2, 3, 4, 5, 6, 7],
    "startMinutes": 540,
    "endMinutes": 1020,
    "intervalMinutes": 45,
    "characterSize": "big",
    "launchAtLogin": False,
    "onboardingCompleted": True,
}
LEAD_SECONDS = 3
# The goals: growth of anonymous memory from the first sample to the last, in MiB.
GOALS = {"program": 5, "web": 20, "network": 5}
ANSWERS = (("log", "Log 10 squats"), ("dismiss", "Dismiss reminder"))


def memory_by_process(root_pid):
    """{role: (PSS MiB, anonymous PSS MiB)} for the program and each WebKit process of its tree."""
    sizes = {}
    for pid in [root_pid, *tree_below(root_pid)]:
        try:
            with open(f"/proc/{pid}/comm") as comm:
                name = comm.read().strip()
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                fields = {
                    line.split(":")[0]: int(line.split()[1]) for line in rollup if ":" in line[:20]
                }
        except OSError:
            continue
        role = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(
            name, "program" if pid == root_pid else name
        )
        pss, anonymous = sizes.get(role, (0, 0))
        sizes[role] = (pss + fields["Pss"] / 1024, anonymous + fields.get("Pss_Anon", 0) / 1024)
    return sizes


def tree_below(pid):
    below = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as listed:
                for child in map(int, listed.read().split()):
                    below += [child, *tree_below(child)]
        except OSError:
            pass
    return below


def local_text(epoch_ms):
    return datetime.datetime.fromtimestamp(epoch_ms / 1000).strftime("%Y-%m-%dT%H:%M:%S")


class Soak:
    def __init__(self, options):
        self.options = options
        self.data = os.path.join(os.environ["XDG_DATA_HOME"], DATA_FOLDER)
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.data, "settings.json"), "w", encoding="utf-8") as file:
            json.dump(SETTINGS, file)
        start = datetime.date.today().isoformat() + "T08:00:00"
        self.driver = WebDriver(
            options.program, ("--automation", f"--automation-local-start={start}")
        )
        self.driver.command("POST", "/timeouts", {"script": 60000})
        self.driver.wait_until_loaded("the dashboard to load", timeout=120)
        self.dashboard = self.driver.command("GET", "/window")
        self.reminder = wait_for(
            lambda: self.driver.switch_to_page_titled(REMINDER_TITLE), "the reminder page"
        )
        self.driver.switch_to_window(self.dashboard)
        self.pid = wait_for(lambda: bus_name_owner_pid(PROGRAM_NAME), "the program to own its name")
        self.samples = []
        self.late = []
        self.failures = []

    def snapshot(self):
        self.driver.switch_to_window(self.dashboard)
        answer = self.driver.invoke("get_dashboard_snapshot")
        if not answer["ok"]:
            raise AssertionError(f"the dashboard snapshot could not be read: {answer}")
        return answer["value"]

    def phase(self):
        return self.driver.execute(
            "return document.querySelector('.reminder-panel')?.dataset.phase ?? null"
        )

    def bring_slot_near(self, slot_ms):
        move_program_clock(self.options.program, local_text(slot_ms - LEAD_SECONDS * 1000))
        return time.monotonic()

    def one_reminder(self, number):
        shown = self.snapshot()
        slot = shown["nextReminderMs"]
        if slot is None:
            raise AssertionError(f"no slot is planned: {shown}")
        moved_at = self.bring_slot_near(slot)
        self.driver.switch_to_window(self.reminder)
        wait_for(
            lambda: self.phase() == "walkingIn",
            f"reminder {number} to walk in",
            timeout=LEAD_SECONDS + 30,
            interval=0.02,
        )
        # The program's clock stood LEAD_SECONDS before the slot when the second launch ended.
        self.late.append(time.monotonic() - moved_at - LEAD_SECONDS)
        wait_for(
            lambda: self.phase() == "idle", f"reminder {number} to finish its squats", timeout=60
        )
        response, button = ANSWERS[number % 2]
        self.driver.click(f"//button[@aria-label='{button}']")
        wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True) is None,
            f"reminder {number} to walk out",
            timeout=30,
        )
        following = self.snapshot()["nextReminderMs"]
        if following is None or following <= slot:
            self.failures.append(
                f"after reminder {number} at {local_text(slot)} the next slot is {following}"
            )
        return response

    def run(self):
        logged = 0
        self.samples.append((0, memory_by_process(self.pid)))
        for number in range(1, self.options.reminders + 1):
            if self.one_reminder(number) == "log":
                logged += 1
            if number % self.options.sample_every == 0 or number == self.options.reminders:
                self.samples.append((number, memory_by_process(self.pid)))
                print(f"after {number} reminders: {self.samples[-1][1]}", flush=True)
        self.check_logs(logged)
        return self.report()

    def check_logs(self, logged):
        with open(os.path.join(self.data, "logs.json"), encoding="utf-8") as file:
            logs = json.load(file)["logs"]
        ids = {log["id"] for log in logs}
        if (
            len(logs) != logged
            or len(ids) != logged
            or any(log["source"] != "reminder" for log in logs)
        ):
            self.failures.append(
                f"logs.json holds {len(logs)} logs ({len(ids)} distinct), {logged} were logged"
            )

    def report(self):
        print("reminders | " + " | ".join(f"{role} PSS (anon) MiB" for role in GOALS))
        for number, sizes in self.samples:
            print(
                f"{number:9d} | "
                + " | ".join(
                    f"{sizes.get(role, (0, 0))[0]:.1f} ({sizes.get(role, (0, 0))[1]:.1f})"
                    for role in GOALS
                )
            )
        print(
            f"lateness after the slot: worst {max(self.late):.2f} s, earliest {min(self.late):.2f} s "
            f"(goal: never before the slot, at most {self.options.late_seconds} s after)"
        )
        if min(self.late) < -0.5 or max(self.late) > self.options.late_seconds:
            self.failures.append("a reminder did not appear on its slot")
        first, last = self.samples[1][1], self.samples[-1][1]
        for role, goal in GOALS.items():
            growth = last[role][1] - first[role][1]
            print(
                f"{role}: anonymous memory grew {growth:.1f} MiB from reminder {self.samples[1][0]} to "
                f"{self.samples[-1][0]} (goal <= {goal} MiB)"
            )
            if growth > goal:
                self.failures.append(f"the {role} process grew {growth:.1f} MiB")
        for failure in self.failures:
            print("FAILED: " + failure)
        print("soak " + ("passed" if not self.failures else "failed"))
        return 0 if not self.failures else 1

    def close(self):
        self.driver.close()


def automation_build():
    build = root / "build"
    subprocess.run(
        ["cmake", "-S", str(root), "-B", str(build), "-G", "Ninja", "-DPELMORANTH_AUTOMATION=ON"],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    subprocess.run(
        ["cmake", "--build", str(build), "-j", "3", "--target", "pelmoranth"], check=True
    )
    return str(build / "src" / "pelmoranth")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--reminders", type=int, default=300)
    parser.add_argument("--sample-every", type=int, default=25)
    parser.add_argument("--late-seconds", type=float, default=2.0)
    parser.add_argument("--compositing", action="store_true")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if not options.inside:
        program = options.program or automation_build()
        arguments = [
            str(gui_support / "run-gui-test"),
            sys.executable,
            __file__,
            "--inside",
            "--program",
            program,
            "--reminders",
            str(options.reminders),
            "--sample-every",
            str(options.sample_every),
            "--late-seconds",
            str(options.late_seconds),
        ] + (["--compositing"] if options.compositing else [])
        return subprocess.run(arguments, check=False).returncode
    if options.compositing:
        os.environ.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
    soak = Soak(options)
    try:
        return soak.run()
    finally:
        soak.close()


if __name__ == "__main__":
    sys.exit(main())
