"""scripts/frontend-packages against a fake npm beside a copy of the script: it installs when the
packages are missing or came from another lockfile and is silent otherwise; a failed install says
one sentence, leaves no stamp and is tried again; two runs at once install once."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

script = Path(__file__).resolve().parents[2] / "scripts" / "frontend-packages"

# Answers `config get registry`; on `ci` waits while a hold file exists, then fails with the report
# in FAKE_NPM_REPORT and exit status 7, or installs an empty node_modules.
FAKE_NPM = """#!/bin/sh
echo "$*" >>"$FAKE_NPM_CALLS"
case "$1" in
  config) echo "http://registry.test/" ;;
  ci)
    while [ -e "$FAKE_NPM_CALLS.hold" ]; do sleep 0.01; done
    if [ -n "$FAKE_NPM_REPORT" ]; then printf '%b' "$FAKE_NPM_REPORT" >&2; exit 7; fi
    rm -rf node_modules && mkdir node_modules ;;
esac
"""
LOCKFILE = '{"name": "pages", "lockfileVersion": 3, "packages": {}}\n'
OTHER_LOCKFILE = '{"name": "pages", "lockfileVersion": 3, "packages": {"a": {}}}\n'
REFUSED_REPORT = (
    "npm error code ECONNREFUSED\\nnpm error errno ECONNREFUSED\\n"
    "npm error A complete log of this run can be found in: /logs/debug-0.log\\n"
)
SENTENCE = (
    "frontend-packages: the pages' npm packages could not be installed from http://registry.test/:"
    " npm ci failed with "
)

# (name, stamp before the run or None, npm's report on failure, npm ci expected, stderr expected)
cases = [
    ("missing packages", None, "", True, ""),
    ("installed from this lockfile", LOCKFILE, "", False, ""),
    ("installed from another lockfile", OTHER_LOCKFILE, "", True, ""),
    (
        "registry refused",
        OTHER_LOCKFILE,
        REFUSED_REPORT,
        True,
        SENTENCE + "ECONNREFUSED (its log: /logs/debug-0.log).\n",
    ),
    ("npm fails without a report", None, "\\n", True, SENTENCE + "exit status 7.\n"),
]


class Checkout:
    """A folder holding scripts/frontend-packages, frontend/package-lock.json and the fake npm."""

    def __init__(self, folder: Path):
        (folder / "scripts").mkdir()
        shutil.copy2(script, folder / "scripts")
        self.frontend = folder / "frontend"
        self.frontend.mkdir()
        (self.frontend / "package-lock.json").write_text(LOCKFILE)
        self.stamp = self.frontend / "node_modules" / ".lock-stamp"
        self.npm = folder / "npm"
        self.npm.write_text(FAKE_NPM)
        self.npm.chmod(0o755)
        self.calls = folder / "calls"

    def start(self, report=""):
        env = dict(os.environ, FAKE_NPM_CALLS=str(self.calls), FAKE_NPM_REPORT=report)
        return subprocess.Popen(
            [str(self.npm.parent / "scripts" / "frontend-packages"), str(self.npm)],
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )

    def run(self, report=""):
        process = self.start(report)
        out, err = process.communicate(timeout=30)
        return process.returncode, out, err

    def installs(self):
        if not self.calls.exists():
            return 0
        return sum(line.startswith("ci ") for line in self.calls.read_text().splitlines())


def case_faults(name, stamp, report, install_expected, error_expected):
    with tempfile.TemporaryDirectory() as folder:
        checkout = Checkout(Path(folder))
        if stamp is not None:
            checkout.stamp.parent.mkdir()
            checkout.stamp.write_text(stamp)
        status, out, err = checkout.run(report)
        faults = []
        if checkout.installs() != int(install_expected):
            faults.append(f"npm ci ran {checkout.installs()} times")
        if err != error_expected:
            faults.append(f"said {err!r}")
        if error_expected:
            if status == 0 or checkout.stamp.exists():
                faults.append(f"a failed install passed as done ({status})")
            checkout.run(report)
            if checkout.installs() != 2:
                faults.append("a failed install was not tried again")
        elif status != 0 or checkout.stamp.read_text() != LOCKFILE:
            faults.append(f"the stamp is not the lockfile after the run ({status})")
        elif not install_expected and out:
            faults.append(f"an installed checkout printed {out!r}")
        return [f"{name}: {fault}" for fault in faults]


def children_named(pid, name):
    found = []
    for entry in Path("/proc").iterdir():
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)
            command = fields[0].split("(", 1)[1]
            parent = int(fields[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        if parent == pid and command == name:
            found.append(entry.name)
    return found


def concurrent_faults():
    """The second run starts while the first waits in npm ci and must wait for it, then find the
    packages installed."""
    with tempfile.TemporaryDirectory() as folder:
        checkout = Checkout(Path(folder))
        hold = Path(f"{checkout.calls}.hold")
        hold.touch()
        first = checkout.start()
        deadline = time.monotonic() + 20
        while checkout.installs() == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
        second = checkout.start()
        while not children_named(second.pid, "flock") and time.monotonic() < deadline:
            time.sleep(0.01)
        hold.unlink()
        for process in (first, second):
            process.communicate(timeout=30)
        faults = []
        if checkout.installs() != 1 or first.returncode or second.returncode:
            faults.append(f"npm ci ran {checkout.installs()} times")
        return [f"two runs at once: {fault}" for fault in faults]


def main() -> int:
    failures = []
    for case in cases:
        failures += case_faults(*case)
    failures += concurrent_faults()
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
