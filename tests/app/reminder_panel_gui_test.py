"""The reminder panel as a user meets it over many reminders, in the program's own WebKit under Xvfb
with a private session bus: the walk after the panel has waited hidden, the panel on a screen
without a compositor and without WebKit's compositing mode, and the icon the program's windows
carry.
Usage (inside run-gui-test): reminder_panel_gui_test.py <engine harness binary> [unittest arguments]
"""

import collections
import os
import subprocess
import sys
import time
import unittest

from guitest import (
    WebDriver,
    bus_name_has_owner,
    find_window,
    screen_size,
    wait_for,
    window_geometry,
)

HARNESS = sys.argv.pop(1)
MAIN_TITLE = "Pelmoranth"
REMINDER_TITLE = "Pelmoranth Reminder"
PANEL_WIDTH, BIG_PANEL_HEIGHT, EDGE_GAP = 288, 312, 24
LOGO = os.path.join(os.path.dirname(__file__), "../../frontend/assets/brand/64x64.png")

# Records, two drawn frames after each walk begins, what the figure's walk and the panel's slide
# show: the state a user sees as the walk starts, whatever the test's polling rate.
RECORD_WALKS = """
window.__walks = [];
let last = null;
new MutationObserver(() => {
  const panel = document.querySelector('.reminder-panel');
  const phase = panel ? panel.dataset.phase : 'gone';
  if (phase === last) return;
  last = phase;
  if (phase !== 'walkingIn' && phase !== 'walkingOut') return;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const state = (animation) =>
      animation && {playState: animation.playState, currentTime: animation.currentTime};
    const figure = panel.querySelector('[data-testid=pixel-character]').getAnimations()[0];
    const slide = panel.getAnimations().find((entry) => entry.animationName.startsWith('reminder-'));
    window.__walks.push({
      phase, stillInPhase: panel.dataset.phase === phase, figure: state(figure), slide: state(slide)
    });
  }));
}).observe(document.body, {subtree: true, childList: true, attributes: true});
"""


class ReminderPanelFixture(unittest.TestCase):
    """The engine harness under WebDriver, on the dashboard, with the hidden reminder page found."""

    def start_harness(self):
        self.driver = WebDriver(HARNESS, ("--automation",))
        self.addCleanup(self.driver.close)
        self.driver.wait_until_loaded("the dashboard to load")
        self.reminder = self.driver.find_page(REMINDER_TITLE, "the hidden reminder page")

    def on_reminder_page(self, script):
        return self.driver.on_page(self.reminder, lambda driver: driver.execute(script))

    def invoke_on_reminder_page(self, command, arguments=None):
        return self.driver.on_page(self.reminder, lambda driver: driver.invoke(command, arguments))

    def show_preview(self):
        """Starts a preview and answers its reminder's identifier once the panel is on screen."""
        self.assertEqual(self.driver.invoke("play_reminder_preview"), {"ok": True, "value": None})
        wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True), "the reminder panel to show"
        )
        return self.invoke_on_reminder_page("get_current_reminder_animation_command")["value"][
            "reminderId"
        ]

    def dismiss(self, reminder_id):
        answer = self.invoke_on_reminder_page(
            "respond_to_reminder", {"reminderId": reminder_id, "response": "dismiss"}
        )
        self.assertEqual(answer, {"ok": True, "value": None})
        wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True) is None,
            "the panel to hide after its walk-out",
            timeout=10,
        )

    def wait_until_the_hidden_page_holds_still(self, what):
        """Out of sight, the page moves nothing until the next reminder."""
        wait_for(
            lambda: self.on_reminder_page(
                "return document.getAnimations()"
                ".every((animation) => animation.playState !== 'running')"
            ),
            f"the hidden page to hold its animations {what}",
            timeout=5,
        )

    def with_compositing_mode(self, on):
        """Has the next program drawn with WebKit's compositing mode on or off, as the user's
        WEBKIT_DISABLE_COMPOSITING_MODE says; the test's own setting comes back at its end."""
        name = "WEBKIT_DISABLE_COMPOSITING_MODE"
        before = os.environ.get(name)
        self.addCleanup(
            lambda: os.environ.pop(name, None)
            if before is None
            else os.environ.update({name: before})
        )
        if on:
            os.environ.pop(name, None)
        else:
            os.environ[name] = "1"


class WalkAfterHiddenWait(ReminderPanelFixture):
    # Drawn as on a composited desktop, where the stale timeline showed on every later reminder.
    compositing_mode = True

    def setUp(self):
        self.with_compositing_mode(on=self.compositing_mode)
        self.start_harness()

    def walks(self):
        return self.on_reminder_page("return window.__walks")

    def walk_recorded(self, count):
        return wait_for(
            lambda: (lambda walks: walks if len(walks) >= count else None)(self.walks()),
            f"walk {count} to be drawn",
            timeout=10,
        )[count - 1]

    def test_every_reminder_walks_in_and_the_figure_walks_out_with_the_panel(self):
        self.on_reminder_page(RECORD_WALKS)
        for reminder in range(1, 4):
            reminder_id = self.show_preview()
            walk_in = self.walk_recorded(2 * reminder - 1)
            self.dismiss(reminder_id)
            walk_out = self.walk_recorded(2 * reminder)
            # Two frames into its 1.4 s, the figure's walk has just begun, and so has the slide. The
            # panel's first show also sets up its drawing, which a loaded machine can stretch past
            # the walk-in: the walks that follow a hidden wait are the ones that matter.
            self.assertEqual(walk_in["phase"], "walkingIn")
            if reminder > 1:
                self.assertTrue(walk_in["stillInPhase"], walk_in)
                for animation in (walk_in["figure"], walk_in["slide"]):
                    self.assertEqual(animation["playState"], "running", f"{reminder}: {walk_in}")
                    self.assertLess(animation["currentTime"], 700, f"{reminder}: {walk_in}")
            # The figure's steps follow the panel's slide: the two started on the same frame.
            self.assertEqual(walk_out["phase"], "walkingOut")
            self.assertTrue(walk_out["stillInPhase"], walk_out)
            self.assertEqual(walk_out["figure"]["playState"], "running", walk_out)
            self.assertLessEqual(
                abs(walk_out["figure"]["currentTime"] - walk_out["slide"]["currentTime"]),
                20,
                f"reminder {reminder}: {walk_out}",
            )
            self.wait_until_the_hidden_page_holds_still(f"after reminder {reminder}")
            # WebKit leaves a hidden page's timeline standing: the next walk must not start from it.
            time.sleep(4)


class WalkAfterHiddenWaitWithoutCompositingMode(WalkAfterHiddenWait):
    # Where the page paints its own canvas colour (the panel without WebKit's compositing mode).
    compositing_mode = False


def pixels_of(command, channels):
    """The 8-bit pixels an ImageMagick command writes, row by row, as tuples of `channels`."""
    raw = subprocess.run(command, capture_output=True, check=True, timeout=20).stdout
    return [tuple(raw[at : at + channels]) for at in range(0, len(raw), channels)]


def screen_pixels(x, y, width, height):
    """The screen's RGB pixels in the rectangle."""
    crop = f"{width}x{height}+{x}+{y}"
    return pixels_of(["import", "-window", "root", "-crop", crop, "-depth", "8", "rgb:-"], 3)


class LightDesktop(ReminderPanelFixture):
    """xfwm4 managing the screen, its compositor on or off, and the user's work: a light window
    filling the screen, so that what shows through the panel is white."""

    def start_light_desktop(self, compositor):
        self.start_window_manager(f"--compositor={compositor}")
        wait_for(
            lambda: b"window id"
            in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True
            ).stdout,
            "xfwm4 to manage the screen",
        )
        width, height = screen_size()
        work = subprocess.Popen(
            ["xmessage", "-bg", "white", "-geometry", f"{width}x{height}+0+0", " "],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.addCleanup(work.wait, 10)
        self.addCleanup(work.terminate)
        wait_for(lambda: find_window("xmessage", visible_only=True), "the light window to show")

    def start_window_manager(self, *options):
        window_manager = subprocess.Popen(
            ["xfwm4", *options], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL
        )
        self.addCleanup(window_manager.wait, 10)
        self.addCleanup(window_manager.terminate)

    @staticmethod
    def big_panel_origin():
        width, height = screen_size()
        return width - PANEL_WIDTH - EDGE_GAP, height - BIG_PANEL_HEIGHT - EDGE_GAP


class WithoutCompositor(LightDesktop):
    def setUp(self):
        # A desktop whose window manager draws no composite: what lies under a window shows only
        # where the window draws nothing itself. Drawn in WebKit's compositing mode, where the page
        # is see-through and the view's own background is what the screen shows around the figure.
        self.with_compositing_mode(on=True)
        self.start_light_desktop("off")
        self.start_harness()

    def test_the_panel_shows_no_black_box_around_what_it_draws(self):
        self.show_preview()
        x, y = self.big_panel_origin()
        panel = find_window(REMINDER_TITLE, visible_only=True)
        wait_for(
            lambda: window_geometry(panel) == (x, y, PANEL_WIDTH, BIG_PANEL_HEIGHT),
            "the panel at the bottom-right",
        )
        wait_for(
            lambda: self.on_reminder_page(
                "return document.querySelector('.reminder-panel').dataset.phase"
            )
            == "idle",
            "the panel to rest after its walk and squats",
            timeout=30,
        )
        # The top-left corner of the window, left of the buttons and above the figure.
        corner = screen_pixels(x + 2, y + 2, 8, 4)
        dark = [pixel for pixel in corner if max(pixel) < 64]
        self.assertEqual(dark, [], f"the panel's corner is drawn dark: {corner}")

        # A compositor that comes later makes the panel see-through again: the white work shows.
        self.start_window_manager("--replace", "--compositor=on")
        wait_for(
            lambda: set(screen_pixels(x + 2, y + 2, 8, 4)) == {(255, 255, 255)},
            "the light window to show through the panel's corner once the screen composites",
            timeout=10,
        )


# Two squats in: the figure has walked the width of the panel and squatted twice.
TWO_SQUATS_IN = """
const panel = document.querySelector('.reminder-panel');
const figure = panel && panel.querySelector('[data-testid=pixel-character]').getAnimations()[0];
return panel.dataset.phase === 'squatting' && figure !== undefined && figure.currentTime >= 2000;
"""


class CompositingModeOff(LightDesktop):
    """A composited desktop, with WebKit's compositing mode turned off as many users of WebKitGTK
    programs turn it off for their graphics drivers."""

    def setUp(self):
        self.start_light_desktop("on")

    def drawn_shares_two_squats_in(self):
        """The share of the big panel's pixels that differ from its most common colour, two squats
        into a preview, and again in the next preview after the panel has waited hidden, in a
        program of its own."""
        self.driver = WebDriver(HARNESS, ("--automation",))
        shares = []
        try:
            self.driver.wait_until_loaded("the dashboard to load")
            self.reminder = self.driver.find_page(REMINDER_TITLE, "the hidden reminder page")
            for preview in (1, 2):
                reminder_id = self.show_preview()
                wait_for(lambda: self.on_reminder_page(TWO_SQUATS_IN), "two squats", timeout=30)
                pixels = screen_pixels(*self.big_panel_origin(), PANEL_WIDTH, BIG_PANEL_HEIGHT)
                _, most = collections.Counter(pixels).most_common(1)[0]
                shares.append(1 - most / len(pixels))
                self.dismiss(reminder_id)
                self.wait_until_the_hidden_page_holds_still(f"after preview {preview}")
        finally:
            self.driver.close()
        wait_for(
            lambda: not bus_name_has_owner("com.pelmoranth.desktop"), "the program to have ended"
        )
        return shares

    def test_the_figure_leaves_no_trail_of_its_earlier_frames(self):
        # Without the mode, WebKit blends each repaint of a see-through page over the last: the
        # figure's walk and squats stayed behind it, over half the panel.
        self.with_compositing_mode(on=True)
        composited = self.drawn_shares_two_squats_in()
        self.with_compositing_mode(on=False)
        not_composited = self.drawn_shares_two_squats_in()
        for preview, (without, with_mode) in enumerate(zip(not_composited, composited), 1):
            self.assertLess(
                abs(without - with_mode),
                0.04,
                f"drawn share of the panel in preview {preview}: {without:.2f} without "
                f"compositing mode, {with_mode:.2f} with it",
            )


def icon_pixels(window):
    """The first image of the window's _NET_WM_ICON: (width, height, [(r, g, b, a), ...])."""
    printed = subprocess.run(
        ["xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON"],
        capture_output=True,
        text=True,
        check=True,
        timeout=10,
    ).stdout
    if "=" not in printed:
        return None
    values = [int(value) for value in printed.split("=", 1)[1].replace("\n", " ").split(",")]
    width, height = values[0], values[1]
    argb = values[2 : 2 + width * height]
    return width, height, [((v >> 16) & 255, (v >> 8) & 255, v & 255, v >> 24) for v in argb]


def logo_pixels(size):
    return pixels_of(["convert", LOGO, "-resize", f"{size}x{size}", "-depth", "8", "rgba:-"], 4)


class WindowIcons(ReminderPanelFixture):
    def setUp(self):
        self.start_harness()

    def test_both_windows_carry_the_programs_logo(self):
        self.show_preview()
        for title in (MAIN_TITLE, REMINDER_TITLE):
            window = wait_for(lambda: find_window(title), f"the {title} window")
            icon = icon_pixels(window)
            self.assertIsNotNone(icon, f"the {title} window carries no icon")
            width, height, pixels = icon
            self.assertEqual(width, height)
            logo = logo_pixels(width)
            # Premultiplied, so that a pixel no one sees counts for nothing.
            difference = sum(
                abs(a * shown[3] - b * wanted[3]) / 255
                for shown, wanted in zip(pixels, logo)
                for a, b in zip(shown[:3], wanted[:3])
            ) / (3 * len(pixels))
            self.assertLess(difference, 8, f"the {title} window's icon is not the logo")


if __name__ == "__main__":
    unittest.main()
