"""scripts/run-on-virtual-screen with the real program and --autostart, which keeps the dashboard
hidden: it says that it waits for the tray icon, and its screenshot, taken once the icon is up,
shows the icon in the notification area."""

import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

script = Path(__file__).resolve().parents[2] / "scripts" / "run-on-virtual-screen"
# The program registers its tray icon within seconds; the wait gives up only after 60.
deadline_seconds = 40


def colours(image: str, crop: str) -> int:
    result = subprocess.run(
        ["convert", image, "-crop", crop, "+repage", "-format", "%k", "info:"],
        capture_output=True,
        text=True,
        check=True,
    )
    return int(result.stdout.strip())


def main() -> int:
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        home = Path(folder)
        shot = str(home / "screen.png")
        env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / "config"))
        env["XDG_DATA_HOME"] = str(home / "data")
        env["XDG_CACHE_HOME"] = str(home / "cache")
        run = subprocess.Popen(
            [str(script), shot, program, "--autostart"],
            env=env,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
            start_new_session=True,
        )
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(run.stdout), daemon=True)
        reader.start()
        started = time.monotonic()
        try:
            while time.monotonic() - started < deadline_seconds:
                if any("the screen as the program shows it" in line for line in lines):
                    break
                time.sleep(0.2)
        finally:
            os.killpg(run.pid, signal.SIGTERM)
            run.wait(timeout=30)
        faults = []
        if not any("waiting" in line and "tray icon" in line for line in lines):
            faults.append(f"it did not say that it waits for the tray icon: {lines}")
        if not any("the screen as the program shows it" in line for line in lines):
            faults.append(f"no screenshot within {deadline_seconds} s: {lines}")
        elif colours(shot, "1280x48+0+0") <= 2:
            faults.append("the notification area in the screenshot is empty")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
