#!/usr/bin/env python3
"""Whole-program benchmark: Pelmoranth (release build, fresh HOME) beside Workrave and Safe Eyes from
Debian, one after another, each under its own Xvfb, private session bus and xfce4-panel notification
area (tests/support/gui/run-gui-test and NotificationHost). For each program, after an 8 s settle,
over 60 s:
  - CPU: utime + stime of every process of the program's process tree, in % of one core;
  - wake-ups per minute: the growth of voluntary + involuntary context switches summed over every
    thread of every process of the tree (/proc/<pid>/task/*/status), that is each time a thread left
    a CPU and later came back; a thread that ends inside the period is not counted, one born inside
    it counts whole;
  - PSS summed over the tree at the end of the period (/proc/<pid>/smaps_rollup).
Pelmoranth is measured idle twice: on a first start, with its dashboard shown, and started as the
login entry starts it (--autostart, dashboard hidden).
For Pelmoranth also, from exec: the tray item registered (the watcher's StatusNotifierItemRegistered
signal, stamped by dbus-monitor) and the dashboard painted (the main window's pixels on the X server
show more than one colour, polled every few milliseconds).
As on a desktop session, the accessibility bus runs before any program starts (WebKit asks for its
address before it starts its web process; in a fresh session that would launch the bus first) and
GTK's accessibility bridge is on. WebKit's compositing stays off as in the GUI tests: Xvfb offers
only software OpenGL, which a desktop with a graphics card does not draw with.
Usage: bench.py [--program PATH] [--settle-seconds 8] [--idle-seconds 60] [--startup-runs 5]
Without --program the release build (build-release/, no automation mode) is made first."""

import argparse
import ctypes
import importlib.util
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import threading
import time

root = pathlib.Path(__file__).resolve().parents[2]
gui_support = root / "tests" / "support" / "gui"
sys.path.insert(0, str(gui_support))

from guitest import NotificationHost, find_window, wait_for  # noqa: E402


def shell_bench():
    """The shell bench, whose readers of a process tree's CPU time and PSS this bench shares."""
    spec = importlib.util.spec_from_file_location(
        "shell_bench", root / "bench" / "shell" / "bench.py"
    )
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_shell = shell_bench()
cpu_seconds, descendants, pss_mib = _shell.cpu_seconds, _shell.descendants, _shell.pss_mib

main_title = "Pelmoranth"
desktop_defaults_switched_off = ("NO_AT_BRIDGE",)
# Keyed by names that differ from the commands: Safe Eyes takes any process whose command line
# holds its command for a running instance, the bench's own included.
others = {
    "Workrave": ["workrave"],
    "Safe-Eyes": ["safeeyes"],
}


# --- inside one private session ---------------------------------------------------------------


class TrayWatch:
    """Stamps, with the bus's own wall-clock time, the first StatusNotifierItemRegistered signal."""

    def __init__(self):
        self.registered_at = None
        self.process = subprocess.Popen(
            [
                "dbus-monitor",
                "--session",
                "type='signal',interface='org.kde.StatusNotifierWatcher',member='StatusNotifierItemRegistered'",
            ],
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        threading.Thread(target=self._read, daemon=True).start()
        time.sleep(0.5)  # dbus-monitor becomes a monitor before the program starts

    def _read(self):
        for line in self.process.stdout:
            if self.registered_at is None and "member=StatusNotifierItemRegistered" in line:
                stamp = next(field for field in line.split() if field.startswith("time="))
                self.registered_at = float(stamp.split("=", 1)[1])

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class _Image(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


class _Attributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("rest", ctypes.c_long * 32),
    ]


class Screen:
    """Reads a window's pixels straight from the X server, cheaply enough to poll every few ms."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XGetImage.restype = ctypes.POINTER(_Image)
        self.x11.XGetImage.argtypes = [
            ctypes.c_void_p,
            ctypes.c_ulong,
            ctypes.c_int,
            ctypes.c_int,
            ctypes.c_uint,
            ctypes.c_uint,
            ctypes.c_ulong,
            ctypes.c_int,
        ]
        self.x11.XGetWindowAttributes.argtypes = [
            ctypes.c_void_p,
            ctypes.c_ulong,
            ctypes.POINTER(_Attributes),
        ]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(_Image)]
        # A window that is not viewable yet answers BadMatch; that only means "not painted".
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._ignore_errors = handler_type(lambda display, event: 0)
        self.x11.XSetErrorHandler(self._ignore_errors)
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise AssertionError("the X display cannot be opened")

    def shows_content(self, window):
        """Whether the window shows more than one colour (the blank window and a blank page show one)."""
        attributes = _Attributes()
        if not self.x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return False
        image = self.x11.XGetImage(
            self.display, window, 0, 0, attributes.width, attributes.height, 0xFFFFFFFF, 2
        )  # ZPixmap
        if not image:
            return False
        try:
            pixels = ctypes.string_at(
                image.contents.data, image.contents.bytes_per_line * image.contents.height
            )
            step = image.contents.bits_per_pixel // 8
            return pixels != pixels[:step] * (len(pixels) // step)
        finally:
            self.x11.XDestroyImage(image)


def context_switches(pids):
    """Voluntary + involuntary context switches of every thread of `pids`, by (process, thread)."""
    counts = {}
    for pid in pids:
        try:
            threads = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for thread in threads:
            try:
                with open(f"/proc/{pid}/task/{thread}/status") as status:
                    counts[(pid, thread)] = sum(
                        int(line.split()[1])
                        for line in status
                        if line.startswith(
                            ("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")
                        )
                    )
            except OSError:
                pass
    return counts


def wake_ups(before, after):
    """Switches over the period of the threads alive at its end; a thread born inside it counts whole."""
    return sum(count - before.get(thread, 0) for thread, count in after.items())


def process_pss(pids):
    """PSS in MiB of each process, by its command name."""
    by_name = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as comm:
                name = comm.read().strip()
            by_name[name] = by_name.get(name, 0) + pss_mib([pid])
        except OSError:
            pass
    return {name: round(mib, 1) for name, mib in by_name.items()}


def start_program(command, home):
    # Everything the program keeps lives in the fresh HOME (Safe Eyes also expects its folders there).
    # The GUI tests' session switches off GTK's accessibility bridge; a user's desktop runs it, so
    # every program here pays for it as it would there.
    environment = {
        key: value
        for key, value in os.environ.items()
        if not key.startswith("XDG_") and key not in desktop_defaults_switched_off
    }
    environment["HOME"] = home
    # There is no system bus here; Safe Eyes' tray plugin fails without one, so every program gets
    # the private session bus in its place (what they ask of it is simply not found).
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
    started = time.time()
    # A file, not a pipe: nobody reads the program's messages while it runs.
    errors = tempfile.TemporaryFile(mode="w+")
    process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL, stderr=errors)
    process.errors = errors
    return process, started


def wait_for_paint(screen, process, timeout=60):
    deadline = time.monotonic() + timeout
    window = None
    while time.monotonic() < deadline and process.poll() is None:
        if window is None:
            window = find_window(main_title, visible_only=True)
        if window is not None and screen.shows_content(window):
            return time.time()
        time.sleep(0.002)
    raise AssertionError("the dashboard did not paint")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def measure_startup(command):
    """One start of Pelmoranth from a fresh HOME: ms from exec to tray registered and to painted."""
    watch = TrayWatch()
    screen = Screen()
    with tempfile.TemporaryDirectory() as home:
        process, started = start_program(command, home)
        try:
            painted = wait_for_paint(screen, process)
            wait_for(
                lambda: watch.registered_at is not None, "the tray item to register", timeout=30
            )
            return {
                "tray_ms": (watch.registered_at - started) * 1000,
                "painted_ms": (painted - started) * 1000,
            }
        finally:
            stop(process)
            watch.stop()


def measure_idle(host, command, settle_seconds, idle_seconds, screenshot):
    watch = TrayWatch()
    with tempfile.TemporaryDirectory() as home:
        process, started = start_program(command, home)
        try:
            time.sleep(settle_seconds)
            if process.poll() is not None:
                process.errors.seek(0)
                raise AssertionError(f"{command[0]} ended early: {process.errors.read()}")
            subprocess.run(["import", "-window", "root", screenshot], check=False, timeout=60)
            pids = descendants(process.pid)
            cpu_before, switches_before = cpu_seconds(pids), context_switches(pids)
            time.sleep(idle_seconds)
            still = [pid for pid in pids if os.path.exists(f"/proc/{pid}")]
            result = {
                "cpu_percent": (cpu_seconds(still) - cpu_before) / idle_seconds * 100,
                "wake_ups_per_minute": wake_ups(switches_before, context_switches(still))
                / idle_seconds
                * 60,
                "pss_mib": pss_mib(still),
                "pss_by_process": process_pss(still),
                "processes": len(still),
                "late_processes": len(descendants(process.pid)) - len(still),
                "tray_registered": watch.registered_at is not None,
                "tray_items": host.registered_items(),
            }
            return result
        finally:
            stop(process)
            watch.stop()


def measure(name, options):
    command = [options.program] if name == "pelmoranth" else others[name]
    host_home = tempfile.TemporaryDirectory()
    host = NotificationHost(host_home.name)
    subprocess.run(
        [
            "gdbus",
            "call",
            "--session",
            "--dest",
            "org.a11y.Bus",
            "--object-path",
            "/org/a11y/bus",
            "--method",
            "org.a11y.Bus.GetAddress",
        ],
        check=True,
        capture_output=True,
        timeout=60,
    )
    try:
        result = {"name": name}
        if name == "pelmoranth":
            starts = [measure_startup(command) for _ in range(options.startup_runs)]
            result["startups"] = starts
        result.update(
            measure_idle(
                host,
                command,
                options.settle_seconds,
                options.idle_seconds,
                os.path.join(options.screenshots, f"{name}.png"),
            )
        )
        if name == "pelmoranth":
            # Started from the login entry the dashboard stays hidden: the state a user's day runs in,
            # and the one to set beside the others, which open no window of their own at start.
            result["hidden"] = measure_idle(
                host,
                [*command, "--autostart"],
                options.settle_seconds,
                options.idle_seconds,
                os.path.join(options.screenshots, f"{name}-autostart.png"),
            )
        print("RESULT " + json.dumps(result), flush=True)
    finally:
        host.stop()
        host_home.cleanup()


# --- the driver ---------------------------------------------------------------------------------


def release_build():
    build = root / "build-release"
    subprocess.run(
        [
            "cmake",
            "-S",
            str(root),
            "-B",
            str(build),
            "-G",
            "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DPELMORANTH_TESTS=OFF",
            "-DPELMORANTH_BENCH=OFF",
            "-DPELMORANTH_AUTOMATION=OFF",
        ],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    subprocess.run(
        ["cmake", "--build", str(build), "-j", "3", "--target", "pelmoranth"], check=True
    )
    return str(build / "src" / "pelmoranth")


def load_average():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def run_in_private_session(name, options):
    arguments = [
        str(gui_support / "run-gui-test"),
        sys.executable,
        __file__,
        "--measure",
        name,
        "--settle-seconds",
        str(options.settle_seconds),
        "--idle-seconds",
        str(options.idle_seconds),
        "--startup-runs",
        str(options.startup_runs),
        "--program",
        options.program,
        "--screenshots",
        options.screenshots,
    ]
    load_before = load_average()
    finished = subprocess.run(arguments, capture_output=True, text=True, timeout=1800)
    lines = [line for line in finished.stdout.splitlines() if line.startswith("RESULT ")]
    if not lines:
        raise AssertionError(f"measuring {name} failed:\n{finished.stdout}\n{finished.stderr}")
    result = json.loads(lines[-1][len("RESULT ") :])
    result["load"] = f"{load_before} -> {load_average()}"
    return result


def report(result):
    name = result["name"]
    if "startups" in result:
        tray = [start["tray_ms"] for start in result["startups"]]
        painted = [start["painted_ms"] for start in result["startups"]]
        print(
            f"{name}: exec to tray registered: median {statistics.median(tray):.0f} ms "
            f"(runs {', '.join(f'{ms:.0f}' for ms in tray)})"
        )
        print(
            f"{name}: exec to painted dashboard: median {statistics.median(painted):.0f} ms "
            f"(runs {', '.join(f'{ms:.0f}' for ms in painted)}) (goal < 500 ms)"
        )
    report_idle(name, result, result["load"])
    if "hidden" in result:
        report_idle(f"{name} --autostart (dashboard hidden)", result["hidden"], result["load"])


def report_idle(name, idle, load):
    print(
        f"{name}: idle CPU {idle['cpu_percent']:.3f} % of one core, "
        f"{idle['wake_ups_per_minute']:.0f} wake-ups/min, PSS {idle['pss_mib']:.1f} MiB over "
        f"{idle['processes']} processes {idle['pss_by_process']}; tray registered (SNI): "
        f"{idle['tray_registered']}; load average {load}"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--settle-seconds", type=float, default=8)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--startup-runs", type=int, default=5)
    parser.add_argument("--measure")
    parser.add_argument(
        "--screenshots",
        default=str(root / "build-release" / "bench-screens"),
        help="where the screen of each program after the settle is saved",
    )
    options = parser.parse_args()
    if options.measure:
        measure(options.measure, options)
        return 0

    subprocess.run([str(root / "scripts" / "setup"), "--bench"], check=True)
    options.program = options.program or release_build()
    os.makedirs(options.screenshots, exist_ok=True)
    results = [run_in_private_session(name, options) for name in ("pelmoranth", *others)]
    for result in results:
        report(result)
    pelmoranth, workrave = results[0], results[1]
    print(
        f"goals: idle CPU <= Workrave's: dashboard shown {pelmoranth['cpu_percent'] <= workrave['cpu_percent']}, "
        f"hidden {pelmoranth['hidden']['cpu_percent'] <= workrave['cpu_percent']}; "
        f"PSS <= 200 MiB: {pelmoranth['pss_mib'] <= 200}; "
        f"painted < 500 ms: {statistics.median(s['painted_ms'] for s in pelmoranth['startups']) < 500}"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
