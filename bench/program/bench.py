#!/usr/bin/env python3
"""Whole-program benchmark: Pelmoranth (release build, fresh HOME) beside the floor, Workrave and
Safe Eyes from Debian, all in one private session (tests/support/gui/run-gui-test: Xvfb, session bus,
xfce4-panel's notification area as NotificationHost).

The floor is a program of our own (floor.c, built here with pkg-config): one GTK 3 window holding
one WebKitWebView that loads one static page, nothing else. No web-view program can start or idle
below it, so Pelmoranth's figures are given as ratios to it; absolute figures move from machine to
machine and from minute to minute on a shared one.

Start-up, from exec, alternating floor and Pelmoranth run by run (--startup-runs each): the window
painted (its pixels on the X server show the page's own background over at least half the window
and some other colour, polled every few milliseconds), the
CPU time (utime + stime) the subject's processes had spent by then, which a busy machine stretches
far less than the wall-clock time, and, for Pelmoranth, the tray item registered (the watcher's
StatusNotifierItemRegistered signal, stamped by dbus-monitor).

Idle, in --rounds rounds; each round starts every subject once, in turn, from a fresh HOME, lets it
settle (--settle-seconds) and measures it over --idle-seconds, so that every subject is measured in
windows spread over the whole run and a busy minute of the machine falls on all of them alike:
  - CPU: the time on a CPU of every thread of every process of the subject's process tree
    (/proc/<pid>/task/*/schedstat, in nanoseconds: the ticks of utime + stime are too coarse for
    an idle program), in % of one core;
  - wake-ups per minute: the growth of voluntary + involuntary context switches summed over every
    thread of every process of the tree (/proc/<pid>/task/*/status);
    for both, a thread that ends inside the window is not counted, one born inside it counts whole;
  - PSS summed over the tree at the end of the window (/proc/<pid>/smaps_rollup), one subject
    running at a time so that no other WebKit process shares its pages.
The subjects: the floor; Pelmoranth on a first start, dashboard shown; Pelmoranth started as the
login entry starts it (--autostart, dashboard hidden); Pelmoranth after a reminder has come and gone
(--autostart with a schedule whose slot comes within the minute; the bench answers the reminder with
a click on its button and measures once the panel has hidden); Workrave; Safe Eyes. For the
Pelmoranth subjects the busiest threads (wake-ups and CPU, from /proc/<pid>/task/*/status and
schedstat) are listed too.

As on a desktop session, the accessibility bus runs before any program starts (WebKit asks for its
address before it starts its web process; in a fresh session that would launch the bus first) and
GTK's accessibility bridge is on. WebKit's compositing stays off as in the GUI tests: Xvfb offers
only software OpenGL, which a desktop with a graphics card does not draw with.
Usage: bench.py [--program PATH] [--settle-seconds 8] [--idle-seconds 60] [--rounds 3]
                [--startup-runs 9]   (--rounds 0: start-up only)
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
reminder_title = "Pelmoranth Reminder"
floor_title = "Floor"
# The background each page paints first: floor.html's, and the pages' canvas colour.
floor_background = "#f4f1ea"
page_background = "#f3f8f4"
floor_source = pathlib.Path(__file__).resolve().parent / "floor.c"
floor_page = pathlib.Path(__file__).resolve().parent / "floor.html"
desktop_defaults_switched_off = ("NO_AT_BRIDGE",)
data_folder = "com.pelmoranth.desktop"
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


def _pixels_of_colour(pixels, colour):
    """How many pixels of a 32-bit ZPixmap (blue, green, red, pad) are `colour` (#rrggbb), and
    whether all are: each channel is mapped to one byte of 1 where it matches, and the three are
    ANDed as big integers, which keeps a whole window's test to a few milliseconds."""
    red, green, blue = (int(colour[index : index + 2], 16) for index in (1, 3, 5))
    matches = -1
    for offset, value in enumerate((blue, green, red)):
        table = bytes(1 if byte == value else 0 for byte in range(256))
        matches &= int.from_bytes(pixels[offset::4].translate(table), "little")
    count = len(pixels) // 4
    return matches.bit_count(), matches == int.from_bytes(b"\x01" * count, "little")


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

    def shows_page(self, window, background):
        """Whether the window shows its page: the page's background colour (#rrggbb) over at least
        half of it and some other colour besides. "More than one colour" alone is not enough: the
        X server leaves the fourth byte of a 24-bit pixel undefined, and a window mapped before its
        view has drawn shows the unpainted black beside GTK's own background."""
        attributes = _Attributes()
        if not self.x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return False
        image = self.x11.XGetImage(
            self.display, window, 0, 0, attributes.width, attributes.height, 0xFFFFFFFF, 2
        )  # ZPixmap
        if not image:
            return False
        try:
            if image.contents.bits_per_pixel != 32:
                raise AssertionError("the bench reads 32-bit pixels only")
            pixels = ctypes.string_at(
                image.contents.data, image.contents.bytes_per_line * image.contents.height
            )
            matching, every = _pixels_of_colour(pixels, background)
            return matching * 2 >= len(pixels) // 4 and not every
        finally:
            self.x11.XDestroyImage(image)

    def first_button(self, window):
        """The middle of the right-most drawn span 12 pixels below the window's top-most drawn row
        (buttons are at least 34 high, their corners rounded), or None while the window draws
        nothing: on the reminder panel, whose page is transparent, that is the right-hand button."""
        attributes = _Attributes()
        if not self.x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return None
        image = self.x11.XGetImage(
            self.display, window, 0, 0, attributes.width, attributes.height, 0xFFFFFFFF, 2
        )
        if not image:
            return None
        try:
            line = image.contents.bytes_per_line
            step = image.contents.bits_per_pixel // 8
            pixels = ctypes.string_at(image.contents.data, line * image.contents.height)
            blank = bytes(step)

            def drawn(y):
                row = pixels[y * line : y * line + attributes.width * step]
                return [
                    x for x in range(attributes.width) if row[x * step : x * step + step] != blank
                ]

            for y in range(image.contents.height - 12):
                if drawn(y):
                    xs = drawn(y + 12)
                    if not xs:
                        return None
                    left = len(xs) - 1
                    while left > 0 and xs[left - 1] == xs[left] - 1:
                        left -= 1
                    return (xs[left] + xs[-1]) // 2, y + 12
            return None
        finally:
            self.x11.XDestroyImage(image)


def thread_figures(pids):
    """By (process name, thread name, thread id): [context switches, CPU ns] of every thread."""
    figures = {}
    for pid in pids:
        try:
            threads = os.listdir(f"/proc/{pid}/task")
            with open(f"/proc/{pid}/comm") as comm:
                process = comm.read().strip()
        except OSError:
            continue
        for thread in threads:
            task = f"/proc/{pid}/task/{thread}"
            try:
                with open(f"{task}/status") as status:
                    switches = sum(
                        int(line.split()[1])
                        for line in status
                        if line.startswith(
                            ("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")
                        )
                    )
                with open(f"{task}/schedstat") as schedstat:
                    nanoseconds = int(schedstat.read().split()[0])
                with open(f"{task}/comm") as comm:
                    name = comm.read().strip()
            except OSError:
                continue
            figures[(process, name, thread)] = [switches, nanoseconds]
    return figures


def busiest_threads(before, after, seconds, count=8):
    """The threads that woke most over the window: wake-ups per minute and CPU ms per minute."""
    rows = []
    for key, (switches, nanoseconds) in after.items():
        earlier = before.get(key, [0, 0])
        rows.append(
            {
                "thread": f"{key[0]}/{key[1]}",
                "wake_ups_per_minute": round((switches - earlier[0]) / seconds * 60, 1),
                "cpu_ms_per_minute": round((nanoseconds - earlier[1]) / 1e6 / seconds * 60, 2),
            }
        )
    rows.sort(key=lambda row: (row["cpu_ms_per_minute"], row["wake_ups_per_minute"]), reverse=True)
    return rows[:count]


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


def wait_for_paint(screen, process, title, background, timeout=60):
    deadline = time.monotonic() + timeout
    window = None
    while time.monotonic() < deadline and process.poll() is None:
        if window is None:
            window = find_window(title, visible_only=True)
        if window is not None and screen.shows_page(window, background):
            return time.time()
        time.sleep(0.002)
    raise AssertionError(f"the window {title!r} did not paint")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=10)


def ended_early(process, command):
    process.errors.seek(0)
    return AssertionError(f"{command[0]} ended early: {process.errors.read()}")


class Subject:
    """One program as the bench starts it: its command, the window it paints first (if any) with
    its page's background colour, and what is done to it between the start and the settle."""

    def __init__(self, name, command, title=None, background=None, tray=False, before_settle=None):
        self.name, self.command, self.title, self.background = name, command, title, background
        self.tray, self.before_settle = tray, before_settle


def measure_startup(subject):
    """One start from a fresh HOME: ms from exec to painted, the CPU time the program's processes
    had spent by then (what a busy machine stretches the least) and, with a tray, ms from exec to
    tray registered."""
    watch = TrayWatch() if subject.tray else None
    screen = Screen()
    with tempfile.TemporaryDirectory() as home:
        process, started = start_program(subject.command, home)
        try:
            painted = wait_for_paint(screen, process, subject.title, subject.background)
            result = {
                "painted_ms": (painted - started) * 1000,
                "cpu_ms": cpu_seconds(descendants(process.pid)) * 1000,
            }
            if watch is not None:
                wait_for(
                    lambda: watch.registered_at is not None,
                    "the tray item to register",
                    timeout=30,
                )
                result["tray_ms"] = (watch.registered_at - started) * 1000
            return result
        finally:
            stop(process)
            if watch is not None:
                watch.stop()


def measure_idle(host, subject, settle_seconds, idle_seconds, screenshot):
    watch = TrayWatch()
    with tempfile.TemporaryDirectory() as home:
        if subject.before_settle is not None:
            subject.before_settle.prepare(home)
        process, _ = start_program(subject.command, home)
        try:
            if subject.before_settle is not None:
                subject.before_settle.run(process)
            time.sleep(settle_seconds)
            if process.poll() is not None:
                raise ended_early(process, subject.command)
            subprocess.run(["import", "-window", "root", screenshot], check=False, timeout=60)
            pids = descendants(process.pid)
            threads_before = thread_figures(pids)
            time.sleep(idle_seconds)
            still = [pid for pid in pids if os.path.exists(f"/proc/{pid}")]
            threads_after = thread_figures(still)
            return {
                "cpu_seconds": sum(
                    nanoseconds - threads_before.get(key, [0, 0])[1]
                    for key, (_, nanoseconds) in threads_after.items()
                )
                / 1e9,
                "seconds": idle_seconds,
                "wake_ups": sum(
                    switches - threads_before.get(key, [0, 0])[0]
                    for key, (switches, _) in threads_after.items()
                ),
                "pss_mib": pss_mib(still),
                "pss_by_process": process_pss(still),
                "processes": len(still),
                "late_processes": len(descendants(process.pid)) - len(still),
                "tray_registered": watch.registered_at is not None,
                "tray_items": host.registered_items(),
                "threads": busiest_threads(threads_before, threads_after, idle_seconds),
            }
        finally:
            stop(process)
            watch.stop()


class PassedReminder:
    """Has a reminder come and gone before the settle: the schedule's next slot is the next whole
    minute; the bench waits for the panel, clicks its right-hand button once the buttons show and
    waits for the panel to hide."""

    def prepare(self, home):
        # At least ten seconds ahead, so that the program has started and armed its timer.
        now = time.localtime()
        start = now.tm_hour * 60 + now.tm_min + (1 if now.tm_sec < 50 else 2)
        if start >= 24 * 60 - 1:
            raise AssertionError("no reminder slot is left today: run the bench after midnight")
        folder = os.path.join(home, ".local", "share", data_folder)
        os.makedirs(folder, mode=0o700)
        with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as settings:
            json.dump(
                {
                    "schemaVersion": 1,
                    "activeDays": [1, 2, 3, 4, 5, 6, 7],
                    "startMinutes": start,
                    "endMinutes": min(start + 60, 24 * 60 - 1),
                    "intervalMinutes": 45,
                    "characterSize": "big",
                    "launchAtLogin": False,
                    "onboardingCompleted": True,
                },
                settings,
            )

    def run(self, process):
        screen = Screen()
        window = None
        deadline = time.monotonic() + 180
        while window is None and time.monotonic() < deadline and process.poll() is None:
            window = find_window(reminder_title, visible_only=True)
            time.sleep(0.2)
        if window is None:
            raise AssertionError("the reminder did not come")
        # Walking in, revealing the buttons and ten squats take about 12 s; the buttons take clicks
        # from the reveal on.
        time.sleep(3)
        button = None
        while button is None and time.monotonic() < deadline:
            button = screen.first_button(window)
            time.sleep(0.2)
        if button is None:
            raise AssertionError("the reminder's buttons did not show")
        subprocess.run(
            ["xdotool", "mousemove", "--window", str(window), *map(str, button), "click", "1"],
            check=True,
            timeout=10,
        )
        wait_for(
            lambda: find_window(reminder_title, visible_only=True) is None,
            "the reminder to hide",
            timeout=30,
        )


def subjects(program, floor):
    return [
        Subject(
            "floor",
            [floor, floor_title, floor_page.as_uri()],
            title=floor_title,
            background=floor_background,
        ),
        Subject("pelmoranth", [program], title=main_title, background=page_background, tray=True),
        Subject("pelmoranth --autostart", [program, "--autostart"]),
        Subject(
            "pelmoranth after a reminder", [program, "--autostart"], before_settle=PassedReminder()
        ),
        *(Subject(name, command) for name, command in others.items()),
    ]


def measure_all(options):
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
    everyone = subjects(options.program, options.floor)
    try:
        starters = [subject for subject in everyone if subject.title is not None]
        startups = {subject.name: [] for subject in starters}
        for _ in range(options.startup_runs):
            for subject in starters:
                startups[subject.name].append(measure_startup(subject))
        idles = {subject.name: [] for subject in everyone}
        for round_number in range(options.rounds):
            for subject in everyone:
                screenshot = f"{subject.name.replace(' ', '-')}-{round_number + 1}.png"
                idles[subject.name].append(
                    measure_idle(
                        host,
                        subject,
                        options.settle_seconds,
                        options.idle_seconds,
                        os.path.join(options.screenshots, screenshot),
                    )
                )
        print("RESULT " + json.dumps({"startups": startups, "idles": idles}), flush=True)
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


def floor_build():
    """The floor program, built with the compiler and flags a release build uses."""
    output = root / "build-release" / "bench-floor"
    # With --program the release build is skipped, and its folder may not exist yet.
    output.parent.mkdir(parents=True, exist_ok=True)
    flags = subprocess.run(
        ["pkg-config", "--cflags", "--libs", "gtk+-3.0", "webkit2gtk-4.1"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout.split()
    subprocess.run(["cc", "-O2", "-o", str(output), str(floor_source), *flags], check=True)
    return str(output)


def load_average():
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def run_in_private_session(options):
    arguments = [
        str(gui_support / "run-gui-test"),
        sys.executable,
        __file__,
        "--measure",
        "--settle-seconds",
        str(options.settle_seconds),
        "--idle-seconds",
        str(options.idle_seconds),
        "--rounds",
        str(options.rounds),
        "--startup-runs",
        str(options.startup_runs),
        "--program",
        options.program,
        "--floor",
        options.floor,
        "--screenshots",
        options.screenshots,
    ]
    load_before = load_average()
    finished = subprocess.run(arguments, capture_output=True, text=True, timeout=4 * 3600)
    lines = [line for line in finished.stdout.splitlines() if line.startswith("RESULT ")]
    if not lines:
        raise AssertionError(f"measuring failed:\n{finished.stdout}\n{finished.stderr}")
    result = json.loads(lines[-1][len("RESULT ") :])
    result["load"] = f"{load_before} -> {load_average()}"
    return result


def idle_figures(windows):
    """CPU % of one core and wake-ups per minute over all windows, PSS as the median window's,
    and the spread of the CPU figure from window to window."""
    seconds = sum(window["seconds"] for window in windows)
    percents = [window["cpu_seconds"] / window["seconds"] * 100 for window in windows]
    return {
        "cpu_percent": sum(window["cpu_seconds"] for window in windows) / seconds * 100,
        "cpu_range": (min(percents), max(percents)),
        "wake_ups_per_minute": sum(window["wake_ups"] for window in windows) / seconds * 60,
        "pss_mib": statistics.median(window["pss_mib"] for window in windows),
        "seconds": seconds,
    }


def ratio(value, floor):
    return f"{value / floor:.2f}" if floor else "-"


def report(result, options):
    startups, idles = result["startups"], result["idles"]
    floor_painted = statistics.median(start["painted_ms"] for start in startups["floor"])
    print(f"load average {result['load']}")
    floor_cpu = statistics.median(start["cpu_ms"] for start in startups["floor"])
    print(
        "| subject | exec to painted (ms, median) | ratio | CPU until painted (ms, median) | ratio "
        "| exec to tray (ms, median) |"
    )
    print("|---|---|---|---|---|---|")
    for name, starts in startups.items():
        painted = statistics.median(start["painted_ms"] for start in starts)
        cpu = statistics.median(start["cpu_ms"] for start in starts)
        trays = [start["tray_ms"] for start in starts if "tray_ms" in start]
        tray = f"{statistics.median(trays):.0f}" if trays else "-"
        print(
            f"| {name} | {painted:.0f} | {ratio(painted, floor_painted)} | {cpu:.0f} "
            f"| {ratio(cpu, floor_cpu)} | {tray} |"
        )
        runs = ", ".join(f"{start['painted_ms']:.0f}" for start in starts)
        print(f"|   runs | {runs} | | | | |")
    painted = statistics.median(start["painted_ms"] for start in startups["pelmoranth"])
    print(f"goal: painted <= 1.1x the floor: {painted <= 1.1 * floor_painted}")
    if options.rounds > 0:
        report_idle(idles, options)


def report_idle(idles, options):
    floor = idle_figures(idles["floor"])
    print(
        f"\nidle: {options.rounds} windows of {options.idle_seconds:.0f} s each, after "
        f"{options.settle_seconds:.0f} s of settling, subjects in turn"
    )
    print(
        "| subject | idle CPU (% of a core) | per window | ratio | wake-ups/min | ratio "
        "| PSS (MiB) | ratio |"
    )
    print("|---|---|---|---|---|---|---|---|")
    for name, windows in idles.items():
        idle = idle_figures(windows)
        low, high = idle["cpu_range"]
        print(
            f"| {name} | {idle['cpu_percent']:.3f} | {low:.3f}-{high:.3f} "
            f"| {ratio(idle['cpu_percent'], floor['cpu_percent'])} "
            f"| {idle['wake_ups_per_minute']:.0f} "
            f"| {ratio(idle['wake_ups_per_minute'], floor['wake_ups_per_minute'])} "
            f"| {idle['pss_mib']:.1f} | {ratio(idle['pss_mib'], floor['pss_mib'])} |"
        )
    for name, windows in idles.items():
        last = windows[-1]
        print(
            f"{name}: PSS by process {last['pss_by_process']}, {last['processes']} processes; "
            f"tray registered (SNI): {last['tray_registered']}"
        )
        if name.startswith("pelmoranth") or name == "floor":
            for thread in last["threads"]:
                print(
                    f"    {thread['thread']}: {thread['wake_ups_per_minute']} wake-ups/min, "
                    f"{thread['cpu_ms_per_minute']} ms CPU/min"
                )
    shown, hidden, after = (
        idle_figures(idles[name])["cpu_percent"] / max(floor["cpu_percent"], 1e-9)
        for name in ("pelmoranth", "pelmoranth --autostart", "pelmoranth after a reminder")
    )
    pss = idle_figures(idles["pelmoranth"])["pss_mib"] / floor["pss_mib"]
    print(
        f"goals: idle CPU <= 1.2x the floor: dashboard shown {shown <= 1.2}, hidden {hidden <= 1.2}, after a reminder "
        f"{after <= 1.2}; PSS <= 1.2x the floor: {pss <= 1.2}"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--floor", help="a floor program already built (floor.c)")
    parser.add_argument("--settle-seconds", type=float, default=8)
    parser.add_argument("--idle-seconds", type=float, default=60)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--startup-runs", type=int, default=9)
    parser.add_argument("--measure", action="store_true")
    parser.add_argument(
        "--screenshots",
        default=str(root / "build-release" / "bench-screens"),
        help="where the screen of each subject after the settle is saved",
    )
    options = parser.parse_args()
    if options.measure:
        measure_all(options)
        return 0

    subprocess.run([str(root / "scripts" / "setup"), "--bench"], check=True)
    options.program = options.program or release_build()
    options.floor = options.floor or floor_build()
    os.makedirs(options.screenshots, exist_ok=True)
    report(run_in_private_session(options), options)
    return 0


if __name__ == "__main__":
    sys.exit(main())
