"""The program's pages, shell and reminder engine together under Xvfb with a private session bus: the
dashboard asks for a preview, the real "reminder" window plays it, and the user dismisses it there.
Usage (inside run-gui-test): reminder_preview_gui_test.py <engine harness binary> [unittest arguments]
Writes the screenshot of the squatting panel into $PELMORANTH_TEST_ARTIFACTS."""

import ctypes
import json
import os
import struct
import sys
import tempfile
import unittest
import zlib

from guitest import WebDriver, find_window, screen_size, wait_for, window_geometry

HARNESS = sys.argv.pop(1)
MAIN_TITLE = "Pelmoranth"
REMINDER_TITLE = "Pelmoranth Reminder"
PANEL_WIDTH, BIG_PANEL_HEIGHT, EDGE_GAP = 288, 312, 24
# Walking in (1.4 s) and revealing the buttons (0.18 s) before ten seconds of squats, with room
# for a loaded machine.
PREVIEW_TO_IDLE_TIMEOUT = 1.4 + 0.18 + 10 + 15
BUTTON_ROWS = 48

# Records, in the page, every phase the panel shows (and "gone" when it shows none), so that even
# the 180 ms phase is seen whatever the test's polling rate.
RECORD_PHASES = """
window.__seenPhases = [];
const note = () => {
  const panel = document.querySelector('.reminder-panel');
  const phase = panel ? panel.dataset.phase : 'gone';
  if (window.__seenPhases[window.__seenPhases.length - 1] !== phase) window.__seenPhases.push(phase);
};
new MutationObserver(note).observe(document.body, {subtree: true, childList: true, attributes: true});
note();
"""


class _XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong),
        ("green_mask", ctypes.c_ulong),
        ("blue_mask", ctypes.c_ulong),
    ]


def capture_screen_area(x, y, width, height):
    """The screen's pixels in the rectangle as rows of RGB bytes (what a user sees there)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.c_int,
        ctypes.c_uint,
        ctypes.c_uint,
        ctypes.c_ulong,
        ctypes.c_int,
    ]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("the X display cannot be opened")
    try:
        image = x11.XGetImage(
            display,
            x11.XDefaultRootWindow(display),
            x,
            y,
            width,
            height,
            ~0 & 0xFFFFFFFFFFFFFFFF,
            2,
        )  # ZPixmap
        if not image:
            raise AssertionError("the screen area cannot be read")
        found = image.contents
        if found.bits_per_pixel != 32:
            raise AssertionError(f"unexpected screen format: {found.bits_per_pixel} bits per pixel")
        raw = ctypes.string_at(found.data, found.bytes_per_line * height)
        rows = []
        for row in range(height):
            line = raw[row * found.bytes_per_line : row * found.bytes_per_line + width * 4]
            # Little-endian 0x00RRGGBB pixels: bytes B, G, R, unused.
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(bytes(rgb))
        x11.XFree(found.data)
        x11.XFree(image)
        return rows
    finally:
        x11.XCloseDisplay(display)


def write_png(path, rows):
    width, height = len(rows[0]) // 3, len(rows)

    def chunk(kind, data):
        return (
            struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        )

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    pixels = zlib.compress(b"".join(b"\x00" + row for row in rows))
    with open(path, "wb") as file:
        file.write(
            b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", header)
            + chunk(b"IDAT", pixels)
            + chunk(b"IEND", b"")
        )


class ReminderPreview(unittest.TestCase):
    def setUp(self):
        # Drawn in WebKit's compositing mode, where the panel is see-through: without it the panel
        # paints its canvas colour, and the capture would show no see-through panel.
        os.environ.pop("WEBKIT_DISABLE_COMPOSITING_MODE", None)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.heard_file = os.path.join(folder.name, "heard")
        self.driver = WebDriver(HARNESS, ("--automation", f"--heard-file={self.heard_file}"))
        self.addCleanup(self.driver.close)
        self.driver.wait_until_loaded("the dashboard to load")
        self.reminder = self.driver.find_page(REMINDER_TITLE, "the hidden reminder page")

    def on_reminder_page(self, script, execute_async=False):
        run = WebDriver.execute_async if execute_async else WebDriver.execute
        return self.driver.on_page(self.reminder, lambda driver: run(driver, script))

    def current_reminder_command(self):
        """What the engine answers the reminder page (the only page allowed to ask) about the panel."""
        return self.driver.on_page(
            self.reminder, lambda driver: driver.invoke("get_current_reminder_animation_command")
        )

    def seen_phases(self):
        return self.on_reminder_page("return window.__seenPhases")

    def heard_payloads(self):
        if not os.path.exists(self.heard_file):
            return []
        with open(self.heard_file, encoding="utf-8") as file:
            return [json.loads(line) for line in file if line.strip()]

    def save_screenshot(self, geometry):
        """Saves what the screen shows in `geometry`; true once the panel's buttons are drawn there."""
        folder = os.environ["PELMORANTH_TEST_ARTIFACTS"]
        os.makedirs(folder, exist_ok=True)
        rows = capture_screen_area(*geometry)
        write_png(os.path.join(folder, "reminder-preview-squatting.png"), rows)
        # The buttons sit at the top and are see-through until the squats begin.
        return any(any(row) for row in rows[:BUTTON_ROWS])

    def test_a_preview_plays_in_the_reminder_window_and_dismiss_closes_it(self):
        self.assertIsNone(find_window(REMINDER_TITLE, visible_only=True), "the panel waits hidden")
        self.assertEqual(
            self.on_reminder_page(RECORD_PHASES + "return window.__seenPhases;"), ["gone"]
        )

        self.assertEqual(self.driver.invoke("play_reminder_preview"), {"ok": True, "value": None})
        reminder_id = self.current_reminder_command()["value"]["reminderId"]

        panel = wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True), "the reminder panel to show"
        )
        width, height = screen_size()  # Xvfb has no panels: the work area is the whole screen
        expected = (
            width - PANEL_WIDTH - EDGE_GAP,
            height - BIG_PANEL_HEIGHT - EDGE_GAP,
            PANEL_WIDTH,
            BIG_PANEL_HEIGHT,
        )
        wait_for(
            lambda: window_geometry(panel) == expected,
            f"the panel at the bottom-right {expected}, last seen at {window_geometry(panel)}",
        )

        wait_for(
            lambda: "squatting" in self.seen_phases(), "the panel to start squatting", timeout=10
        )
        # The screen follows the page a frame or two later.
        self.on_reminder_page(
            "requestAnimationFrame(() => requestAnimationFrame(arguments[0]));", execute_async=True
        )
        wait_for(
            lambda: self.save_screenshot(expected),
            "the squatting panel to be drawn on the screen",
            timeout=5,
        )

        wait_for(
            lambda: self.seen_phases()[-1] == "idle",
            "the panel to rest after the squats",
            timeout=PREVIEW_TO_IDLE_TIMEOUT,
        )
        self.assertEqual(
            self.seen_phases(), ["gone", "walkingIn", "revealingHud", "squatting", "idle"]
        )
        self.assertEqual(self.heard_payloads(), [])

        def click_dismiss(driver):
            dismiss = driver.command(
                "POST",
                "/element",
                {"using": "css selector", "value": 'button[aria-label="Dismiss reminder"]'},
            )
            driver.command("POST", f"/element/{next(iter(dismiss.values()))}/click", {})

        self.driver.on_page(self.reminder, click_dismiss)

        wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True) is None,
            "the panel to hide after Dismiss",
            timeout=10,
        )
        # The harness's listener hears the same event as the controller, not necessarily first.
        self.assertEqual(
            wait_for(
                self.heard_payloads, "the page's report of the end of its walk-out", timeout=5
            ),
            [{"reminderId": reminder_id}],
        )
        # The hidden page keeps its last frame (the character has walked off) until the next reminder.
        self.assertEqual(
            self.seen_phases(),
            ["gone", "walkingIn", "revealingHud", "squatting", "idle", "hidingHud", "walkingOut"],
        )
        self.assertEqual(self.current_reminder_command(), {"ok": True, "value": None})

        self.assertEqual(self.driver.invoke("play_reminder_preview"), {"ok": True, "value": None})
        wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True) == panel,
            "the same panel to show again",
        )
        wait_for(
            lambda: self.seen_phases()[7:8] == ["walkingIn"],
            "the next preview to walk in afresh",
            timeout=5,
        )
        self.assertNotEqual(self.current_reminder_command()["value"]["reminderId"], reminder_id)


if __name__ == "__main__":
    unittest.main()
