"""The real program with a real notification area: xfce4-panel hosts its StatusNotifierItem under
Xvfb with a private session bus, and the test reads and clicks the menu over com.canonical.dbusmenu
as the panel does. Each test starts the program with a data folder of its own.
Usage (inside run-gui-test): tray_gui_test.py <program binary> [unittest arguments]
Writes the screenshots of the first start and of the history after onboarding into
$PELMORANTH_TEST_ARTIFACTS."""

import datetime
import json
import os
import pathlib
import re
import signal
import stat
import subprocess
import sys
import tempfile
import unittest

from guitest import (
    BACKSPACE_KEY,
    TAB_KEY,
    NotificationHost,
    Program,
    WebDriver,
    bus_name_owner_pid,
    find_window,
    focused_window,
    layout_faults_at_widths,
    manual_logs,
    move_program_clock,
    onboarded_settings,
    process_handle,
    request_close,
    signal_process,
    wait_for,
    web_processes,
)

PROGRAM = sys.argv.pop(1)
MAIN_TITLE = "Pelmoranth"
REMINDER_TITLE = "Pelmoranth Reminder"
DATA_FOLDER = "com.pelmoranth.desktop"
ENTRY = re.compile(r"<\((\d+), \{([^}]*)\}, @av \[\]\)>")
PROPERTY = re.compile(r"'([a-z-]+)': <([^>]*)>")


def gdbus_call(destination, path, method, *arguments):
    result = subprocess.run(
        [
            "gdbus",
            "call",
            "--session",
            "--dest",
            destination,
            "--object-path",
            path,
            "--method",
            method,
            *arguments,
        ],
        capture_output=True,
        text=True,
        timeout=10,
    )
    if result.returncode != 0:
        raise AssertionError(f"{method}: {result.stderr.strip()}")
    return result.stdout.strip()


def painted(window):
    """Whether the window shows more than one colour (a blank page shows one)."""
    colours = subprocess.run(
        ["import", "-window", str(window), "-format", "%k", "info:"],
        capture_output=True,
        text=True,
        timeout=30,
    ).stdout.strip()
    return colours.isdigit() and int(colours) > 1


def keep_screenshot(name):
    """Keeps the whole screen (windows and the panel with the tray) as a test artefact."""
    folder = os.environ["PELMORANTH_TEST_ARTIFACTS"]
    os.makedirs(folder, exist_ok=True)
    subprocess.run(
        ["import", "-window", "root", os.path.join(folder, name)], check=True, timeout=30
    )


class Tray:
    """The program's item as the host sees it: its bus name, its menu and its icon's methods."""

    def __init__(self, host, pid):
        self.name = f"org.kde.StatusNotifierItem-{pid}-1"
        wait_for(
            lambda: f"'{self.name}/StatusNotifierItem'" in host.registered_items(),
            "the tray icon to register with the notification area",
            timeout=30,
        )

    def menu(self):
        """The menu's entries, top to bottom: (dbusmenu id, label, enabled, type)."""
        layout = gdbus_call(
            self.name, "/MenuBar", "com.canonical.dbusmenu.GetLayout", "0", "10", "@as []"
        )
        entries = []
        for item_id, properties in ENTRY.findall(layout):
            values = dict(PROPERTY.findall(properties))
            entries.append(
                (
                    int(item_id),
                    values.get("label", "").strip("'"),
                    values.get("enabled", "true") == "true",
                    values.get("type", "'standard'").strip("'"),
                )
            )
        return entries

    def texts(self):
        return [label for _, label, _, kind in self.menu() if kind == "standard"]

    def pick(self, label):
        item_id = next(item_id for item_id, text, _, _ in self.menu() if text == label)
        gdbus_call(
            self.name,
            "/MenuBar",
            "com.canonical.dbusmenu.Event",
            str(item_id),
            "clicked",
            "<0>",
            "0",
        )

    def left_click(self):
        gdbus_call(
            self.name, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "0", "0"
        )

    def item_property(self, name):
        return gdbus_call(
            self.name,
            "/StatusNotifierItem",
            "org.freedesktop.DBus.Properties.Get",
            "org.kde.StatusNotifierItem",
            name,
        )


class TrayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host_home = tempfile.TemporaryDirectory()
        cls.host = NotificationHost(cls.host_home.name)

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        cls.host_home.cleanup()

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        os.environ["XDG_DATA_HOME"] = os.path.join(folder.name, "data")
        self.data = os.path.join(os.environ["XDG_DATA_HOME"], DATA_FOLDER)

    def start(self, *arguments):
        program = Program(PROGRAM, *arguments)
        self.addCleanup(program.stop)
        return program, Tray(self.host, program.process.pid)

    def write_data_file(self, name, text):
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.data, name), "w", encoding="utf-8") as file:
            file.write(text)


class FirstStart(TrayTest):
    def test_a_fresh_home_shows_the_dashboard_and_the_tray(self):
        self.addCleanup(
            os.umask, os.umask(0o022)
        )  # the usual desktop umask, open to all for reading
        program, tray = self.start()
        main = wait_for(lambda: find_window(MAIN_TITLE, visible_only=True), "the dashboard to show")
        wait_for(lambda: focused_window() == main, "the dashboard to take the focus")
        for name in ("settings.json", "logs.json", "scheduler.json"):
            self.assertTrue(os.path.isfile(os.path.join(self.data, name)), name)
        self.assertEqual(
            oct(stat.S_IMODE(os.stat(self.data).st_mode)),
            oct(0o700),
            "nobody else may list the data",
        )
        self.assertEqual(tray.item_property("ItemIsMenu"), "(<false>,)")
        self.assertEqual(tray.item_property("Id"), "(<'pelmoranth-tray'>,)")
        self.assertIn("(44, 44, [byte", tray.item_property("IconPixmap"))
        wait_for(lambda: painted(main), "the dashboard to paint", timeout=30)
        keep_screenshot("first-start-with-tray.png")
        self.assertIsNone(program.process.poll())

    def test_a_state_file_that_cannot_be_read_stops_start_up_with_its_reason(self):
        os.makedirs(os.path.join(self.data, "logs.json"))
        program = Program(PROGRAM, "--autostart")
        self.addCleanup(program.stop)
        self.assertEqual(program.wait(), 1)
        line = program.error_output().splitlines()[-1]
        self.assertTrue(
            line.startswith("Pelmoranth could not start: failed to load application state: "), line
        )
        self.assertIn(os.path.join(self.data, "logs.json"), line)

    def test_the_menu_has_eight_entries(self):
        _, tray = self.start("--autostart")
        self.assertEqual(
            [entry[1:] for entry in tray.menu()],
            [
                ("0 snacks today", False, "standard"),
                ("No reminders scheduled", False, "standard"),
                ("", True, "separator"),
                ("Open Pelmoranth", True, "standard"),
                ("Pause until tomorrow", True, "standard"),
                ("Check for Updates", True, "standard"),
                ("", True, "separator"),
                ("Quit", True, "standard"),
            ],
        )

    def test_a_left_click_shows_and_focuses_the_dashboard(self):
        _, tray = self.start("--autostart")
        self.assertIsNone(find_window(MAIN_TITLE, visible_only=True))
        tray.left_click()
        main = wait_for(lambda: find_window(MAIN_TITLE, visible_only=True), "the dashboard to show")
        wait_for(lambda: focused_window() == main, "the dashboard to take the focus")
        request_close(main)
        wait_for(
            lambda: find_window(MAIN_TITLE, visible_only=True) is None, "the dashboard to hide"
        )
        tray.pick("Open Pelmoranth")
        wait_for(lambda: find_window(MAIN_TITLE, visible_only=True), "the dashboard to show again")

    def test_quit_ends_the_program_with_code_zero(self):
        program, tray = self.start()
        wait_for(lambda: find_window(MAIN_TITLE, visible_only=True), "the dashboard to show")
        tray.pick("Quit")
        self.assertEqual(program.wait(), 0)

    def test_autostart_at_any_position_keeps_the_dashboard_hidden(self):
        for arguments in (("--autostart",), ("x", "--autostart"), ("--autostart", "y")):
            with self.subTest(arguments=arguments):
                program, _ = self.start(*arguments)
                self.assertIsNone(find_window(MAIN_TITLE, visible_only=True))
                program.stop()
        program, _ = self.start("--Autostart")
        wait_for(
            lambda: find_window(MAIN_TITLE, visible_only=True),
            "the dashboard to show for --Autostart",
        )


class DrivenTrayTest(TrayTest):
    """The program driven through WebKitWebDriver, so that the test sees what its pages receive."""

    def start_driven(self, *arguments):
        driver = WebDriver(PROGRAM, ("--automation", *arguments))
        self.addCleanup(driver.close)
        driver.wait_until_loaded("the dashboard to load")
        pid = wait_for(self.driven_program, "the driven program to own its name on the bus")
        return driver, Tray(self.host, pid)

    def driven_program(self):
        """The process that owns the program's name on this test's bus, once it is this test's own."""
        pid = bus_name_owner_pid("com.pelmoranth.desktop")
        if pid is None:
            return None
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                mine = (
                    f"XDG_DATA_HOME={os.environ['XDG_DATA_HOME']}".encode()
                    in environ.read().split(b"\0")
                )
        except OSError:
            return None
        return pid if mine else None

    # The driven program starts an hour before the day's 10:00 reminder; move_clock_to brings it
    # near once the program is up, so that no start, however slow, runs past it.
    START = f"--automation-local-start={datetime.date.today().isoformat()}T09:00:00"

    @staticmethod
    def move_clock_to(local_time, *arguments):
        """Sets the running program's clock to `local_time` (HH:MM:SS) today."""
        today = datetime.date.today().isoformat()
        move_program_clock(PROGRAM, f"{today}T{local_time}", *arguments)

    @staticmethod
    def count_dashboard_events(driver):
        """From now on, window.__dashboardChanges counts the "dashboard-changed" events the page receives."""
        driver.execute_async(
            "const done = arguments[0]; window.__dashboardChanges = 0;"
            "const handler = window.__shell.registerCallback(() => { window.__dashboardChanges += 1; }, false);"
            "window.__shell.invoke('plugin:event|listen', {event: 'dashboard-changed', target: {kind: 'Any'}, handler})"
            ".then(done, done);"
        )


class WithPages(DrivenTrayTest):
    """The tray and the pages of one program, each seeing what the other changed."""

    def test_pause_resume_flips_both_texts_and_tells_the_dashboard_once(self):
        self.write_data_file("settings.json", onboarded_settings())
        driver, tray = self.start_driven()
        self.count_dashboard_events(driver)
        tray.pick("Pause until tomorrow")
        wait_for(
            lambda: tray.texts()[1:3] == ["Paused until tomorrow", "Open Pelmoranth"]
            and "Resume reminders" in tray.texts(),
            f"the menu to show the pause, last {tray.texts()}",
        )
        snapshot = driver.invoke("get_dashboard_snapshot")["value"]
        self.assertIsNotNone(snapshot["pausedUntilMs"])
        self.assertEqual(driver.execute("return window.__dashboardChanges"), 1)
        tray.pick("Resume reminders")
        wait_for(
            lambda: "Pause until tomorrow" in tray.texts(),
            "the menu to show reminders running again",
        )
        self.assertTrue(tray.texts()[1].startswith("Next reminder"), tray.texts())

    def test_a_failed_update_check_from_the_menu_is_shown_once(self):
        # The test build trusts no certificate authority, so the check fails as it does offline.
        self.write_data_file("settings.json", onboarded_settings())
        driver, tray = self.start_driven()
        tray.pick("Check for Updates")
        warning = wait_for(
            lambda: driver.invoke("get_dashboard_snapshot")["value"]["warning"],
            "the failed check to be recorded",
            timeout=60,
        )
        self.assertTrue(warning.startswith("failed to check for updates: "), warning)
        # The pause sends the page a snapshot that holds the recorded warning too.
        tray.pick("Pause until tomorrow")
        wait_for(
            lambda: driver.execute(
                "return document.body.innerText.includes('Resume Reminders')"
                " && document.body.innerText.includes(arguments[0])",
                warning,
            ),
            "the page to show the pause and the warning",
        )
        self.assertEqual(
            driver.execute(
                "return document.body.innerText.split(arguments[0]).length - 1", warning
            ),
            1,
        )
        self.assertEqual(
            driver.execute("return document.querySelectorAll('.shell-warning').length"), 1
        )

    def test_a_corrupt_settings_file_starts_with_the_reset_warning(self):
        self.write_data_file("settings.json", "{ not json")
        driver, tray = self.start_driven()
        snapshot = driver.invoke("get_dashboard_snapshot")["value"]
        self.assertIn("settings", snapshot["warning"])
        self.assertFalse(snapshot["settings"]["onboardingCompleted"])
        self.assertEqual(tray.texts()[0], "0 snacks today")

    def test_the_pages_leave_nothing_beside_the_records(self):
        # WebKit's own stores would land in a folder named after the program, beside ours, and its
        # network process may still write there after the program has gone.
        driver, _ = self.start_driven()
        self.assertTrue(driver.invoke("get_dashboard_snapshot")["ok"])
        self.assertEqual(os.listdir(os.environ["XDG_DATA_HOME"]), [DATA_FOLDER])
        self.assertNotIn("pelmoranth", os.listdir(os.environ["XDG_CACHE_HOME"]))

    def test_a_scheduled_reminder_fires_on_its_own_and_its_log_reaches_the_tray(self):
        self.write_data_file("settings.json", onboarded_settings())
        driver, tray = self.start_driven(self.START)
        self.assertEqual(tray.texts()[1], "Next reminder at 10:00 AM")
        self.move_clock_to("09:59:58")
        dashboard = driver.command("GET", "/window")
        wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True),
            "the reminder to show at 10:00",
            timeout=20,
        )
        reminder = driver.switch_to_page_titled(REMINDER_TITLE)
        command = wait_for(lambda: self.idle_command(driver), "the squats to end", timeout=40)
        answer = driver.invoke(
            "respond_to_reminder", {"reminderId": command["reminderId"], "response": "log"}
        )
        self.assertTrue(answer["ok"], answer)
        driver.command("POST", "/window", {"handle": dashboard})
        wait_for(
            lambda: tray.texts()[0] == "1 snack today",
            f"the tray to count the log, last {tray.texts()}",
        )
        self.assertEqual(tray.texts()[1], "Next reminder at 11:00 AM")
        self.assertIsNotNone(reminder)

    def test_a_failed_launch_at_login_change_is_told_once_beside_the_toggle(self):
        block_the_login_entry(self)
        self.write_data_file("settings.json", onboarded_settings())
        driver, _ = self.start_driven()
        driver.record_failures()
        driver.click(button("Open Settings"))
        launch = "//input[@aria-label='Launch Pelmoranth at Login']"
        driver.click(launch)
        error = wait_for(
            lambda: driver.text("//p[contains(@class, 'inline-error')]"),
            "the failure beside the toggle",
        )
        self.assertTrue(error.startswith("failed to update Launch at Login: "), error)
        detail = error.removeprefix("failed to update Launch at Login: ")
        # The backend has recorded the same text as a warning and emitted it before it answered.
        self.assertIn(detail, driver.invoke("get_dashboard_snapshot")["value"]["warning"])
        wait_for(
            lambda: driver.execute(f"return !{driver.node(launch)}.disabled"),
            "the toggle to be usable again",
        )
        self.assertEqual(
            driver.execute("return document.querySelectorAll('.shell-warning').length"), 0
        )
        self.assertEqual(
            driver.execute("return document.body.innerText.split(arguments[0]).length - 1", detail),
            1,
        )
        self.assertFalse(driver.execute(f"return {driver.node(launch)}.checked"))
        self.assertEqual(driver.failures(), [])

    def test_settings_keeps_a_failed_launch_at_login_and_every_control_within_the_window(self):
        # The failure names a path with no place to break.
        block_the_login_entry(self)
        self.write_data_file("settings.json", onboarded_settings())
        driver, _ = self.start_driven()
        driver.click(button("Open Settings"))
        driver.click("//input[@aria-label='Launch Pelmoranth at Login']")
        wait_for(lambda: driver.text("//p[contains(@class, 'inline-error')]"), "the failure")
        self.assertEqual(
            layout_faults_at_widths(driver, MAIN_TITLE, (440, 400)), {440: [], 400: []}
        )

    @staticmethod
    def idle_command(driver):
        command = driver.invoke("get_current_reminder_animation_command").get("value")
        return command if command and command["phase"] == "idle" else None


class WatchedExit:
    """Tests with the exit harness as the program: the program's own start-up, which writes, once
    its event loop has ended and its shell has gone, which of the services the shell owned are still
    alive."""

    def setUp(self):
        super().setUp()
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.survivors = os.path.join(folder.name, "survivors")
        self.survivors_option = f"--survivors-file={self.survivors}"

    def survivors_line(self):
        if not os.path.exists(self.survivors):
            return None
        with open(self.survivors, encoding="utf-8") as file:
            return file.read() or None


class Exit(WatchedExit, TrayTest):
    def quit_from_the_tray(self):
        program, tray = self.start(self.survivors_option)
        main = wait_for(lambda: find_window(MAIN_TITLE, visible_only=True), "the dashboard to show")
        wait_for(lambda: painted(main), "the dashboard to paint", timeout=30)
        tray.pick("Quit")
        self.assertEqual(program.wait(), 0)
        self.assertEqual(self.survivors_line(), "services alive after the event loop: none\n")

    def test_quit_from_the_tray_ends_every_service_with_the_shell(self):
        self.quit_from_the_tray()

    def test_quit_soon_after_a_long_answer_ends_every_service_with_the_shell(self):
        # The dashboard's first snapshot is long enough to be kept for the page to fetch, which
        # the program sweeps up half a minute later: the quit comes before that.
        self.write_data_file("settings.json", onboarded_settings())
        self.write_data_file("logs.json", manual_logs(1_000))
        self.quit_from_the_tray()


class DrivenExit(WatchedExit, DrivenTrayTest):
    def test_quit_amid_a_reminder_ends_every_service_with_the_shell(self):
        self.write_data_file("settings.json", onboarded_settings())
        _, tray = self.start_driven(self.START, self.survivors_option)
        # The exit harness asks every launch where its report goes; a second launch has none.
        self.move_clock_to("09:59:58", f"--survivors-file={os.devnull}")
        wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True),
            "the reminder to show at 10:00",
        )
        tray.pick("Quit")
        line = wait_for(self.survivors_line, "the program to end")
        self.assertEqual(line, "services alive after the event loop: none\n")

    def test_quit_before_a_page_has_taken_its_event_ends_every_service_with_the_shell(self):
        # The pages' web process answers the pause's event only after the program has quit, as a
        # page busy in a long script does: the delivery still waiting must not keep the shell.
        self.write_data_file("settings.json", onboarded_settings())
        driver, tray = self.start_driven(self.survivors_option)
        self.count_dashboard_events(driver)
        program = wait_for(self.driven_program, "the driven program")
        for web_process in map(process_handle, web_processes(program)):
            signal_process(web_process, signal.SIGSTOP)
            self.addCleanup(os.close, web_process)
            self.addCleanup(signal_process, web_process, signal.SIGCONT)
        tray.pick("Pause until tomorrow")
        wait_for(lambda: "Resume reminders" in tray.texts(), "the menu to show the pause")
        tray.pick("Quit")
        line = wait_for(self.survivors_line, "the program to end")
        self.assertEqual(line, "services alive after the event loop: none\n")


def block_the_login_entry(test):
    """A file where the autostart folder belongs: the login entry can be neither read nor written."""
    blocker = pathlib.Path(os.environ["XDG_CONFIG_HOME"], "autostart")
    blocker.write_text("not a folder", encoding="utf-8")
    test.addCleanup(blocker.unlink)


def button(name):
    """The button a user finds by its text or its accessible name."""
    return f"//button[normalize-space()='{name}' or @aria-label='{name}']"


def clock_text(moment):
    return f"{moment.hour % 12 or 12}:{moment.minute:02d} {'AM' if moment.hour < 12 else 'PM'}"


class DashboardPage:
    """What the user sees of the dashboard page, read from its document."""

    def __init__(self, driver):
        self.driver = driver

    def pressed(self, name):
        return self.driver.attribute(button(name), "aria-pressed") == "true"

    def wait_for_step(self, step, title):
        progress = "//*[contains(@class, 'step-progress')]"
        wait_for(
            lambda: self.driver.text("//section[contains(@class, 'onboarding-card')]//h1") == title
            and self.driver.attribute(progress, "aria-label") == f"Step {step} of 4",
            f"onboarding step {step}",
        )

    @staticmethod
    def time_field(label):
        return f"//label[contains(., '{label}')]/input"

    def time_text(self, label):
        return self.driver.execute(f"return {self.driver.node(self.time_field(label))}.value")

    def type_time(self, label, text, leave=True):
        """Replaces a time field's text as a user does: erase it, type, and (unless told) leave with Tab."""
        erase = BACKSPACE_KEY * len(self.time_text(label))
        self.driver.type_keys(self.time_field(label), erase + text + (TAB_KEY if leave else ""))

    def bar(self, date):
        """A day's bar as drawn: its height setting, the percentage of its track the fill covers on screen
        (None while hidden) and the end of its spoken text."""
        track = self.driver.node(f"//*[@data-testid='history-bar-{date}']")
        return tuple(
            self.driver.execute(
                f"const track = {track}; const full = track.getBoundingClientRect().height;"
                "const drawn = track.firstElementChild.getBoundingClientRect().height;"
                "return [track.style.getPropertyValue('--bar-height'), full ? Math.round(100 * drawn / full) : null,"
                " track.parentElement.getAttribute('aria-label').split(': ')[1]];"
            )
        )


class Onboarding(DrivenTrayTest):
    """A first start walked through as a user walks it, with clicks and key strokes in the real window."""

    def test_finishing_onboarding_shows_today_whose_log_reaches_the_tray_and_the_history(self):
        # The schedule starts two hours ahead, so that no reminder comes between the steps.
        now = datetime.datetime.now()
        first_slot = (now + datetime.timedelta(hours=2)).replace(minute=30, second=0, microsecond=0)
        start = first_slot.hour * 60 + 30
        entry = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", f"{DATA_FOLDER}.desktop")
        self.addCleanup(lambda: pathlib.Path(entry).unlink(missing_ok=True))
        driver, tray = self.start_driven()
        page = DashboardPage(driver)
        driver.record_failures()

        page.wait_for_step(1, "Meet your movement reminder")
        self.assertIsNone(driver.element(button("Back")))
        driver.click(button("Continue"))

        page.wait_for_step(2, "Choose your schedule")
        for day in ("Saturday", "Sunday"):
            driver.click(f"//label[input[@aria-label='{day}']]")
        page.type_time("Start time", f"{start // 60:02d}:30")
        page.type_time("End time", f"{(start // 60 + 1) % 24:02d}:30")
        driver.click("//option[normalize-space()='Every 45 minutes']")
        driver.click(button("Continue"))

        page.wait_for_step(3, "Launch at Login")
        launch = "//input[@aria-label='Launch Pelmoranth at Login']"
        driver.click(launch)
        # The entry is written at once, before Finish.
        wait_for(
            lambda: os.path.isfile(entry)
            and driver.execute(
                f"return {driver.node(launch)}.checked && !{driver.node(launch)}.disabled"
            ),
            "the login entry to be written and the box to be usable again",
        )
        driver.click(button("Continue"))

        page.wait_for_step(4, "Try the reminder")
        wait_for(lambda: page.pressed("Use Athlete Two"), "the current character to be marked")
        driver.click(button("Use Athlete One"))
        wait_for(
            lambda: page.pressed("Use Athlete One") and not page.pressed("Use Athlete Two"),
            "the other character to be chosen",
        )
        driver.click(button("Play Preview"))
        wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True),
            "the preview to show",
            timeout=30,
        )
        self.assertIsNone(driver.element(button("Continue")))
        driver.click(button("Finish"))

        wait_for(
            lambda: driver.text("//h1[@id='today-title']") == "0 squat snacks today",
            "Today to show",
        )
        self.assertTrue(page.pressed("Today"))
        self.assertIsNone(driver.element("//*[contains(@class, 'onboarding-shell')]"))
        with open(os.path.join(self.data, "settings.json"), encoding="utf-8") as file:
            saved = json.load(file)
        self.assertEqual(
            (
                saved["onboardingCompleted"],
                saved["activeDays"],
                saved["startMinutes"],
                saved["endMinutes"],
                saved["intervalMinutes"],
                saved["launchAtLogin"],
            ),
            (True, [1, 2, 3, 4, 5, 6, 7], start, (start + 60) % 1440, 45, True),
        )
        day = "" if first_slot.date() == now.date() else " tomorrow"
        status = f"Next reminder{day} at {clock_text(first_slot)}"
        self.assertEqual(driver.text("//p[contains(@class, 'today-status')]"), status)
        wait_for(
            lambda: tray.texts()[:2] == ["0 snacks today", status],
            f"the tray's texts, last {tray.texts()}",
        )

        today = driver.execute(
            "const now = new Date(); return [now.getFullYear(), now.getMonth() + 1, "
            "now.getDate()].map((part) => String(part).padStart(2, '0')).join('-');"
        )
        driver.click(button("History"))
        wait_for(
            lambda: page.bar(today) == ("0%", 0, "0 squat snacks"),
            f"today's empty bar, last {page.bar(today)}",
        )

        driver.click(button("Today"))
        driver.click(button("Log 10 Squats"))
        wait_for(
            lambda: driver.text("//h1[@id='today-title']") == "1 squat snack today",
            "Today to count the log",
        )
        wait_for(
            lambda: tray.texts()[0] == "1 snack today",
            f"the tray to count the log, last {tray.texts()}",
        )
        driver.click(button("History"))
        wait_for(
            lambda: page.bar(today) == ("100%", 100, "1 squat snack"),
            f"today's full bar, last {page.bar(today)}",
        )
        self.assertEqual(
            driver.attribute("//*[contains(@class, 'history-box')]", "aria-label"),
            "1 squat snack this week",
        )
        keep_screenshot("onboarded-history-after-a-log.png")
        self.assertEqual(driver.failures(), [])

    def test_a_failed_launch_at_login_leaves_every_control_of_the_step_within_the_window(self):
        block_the_login_entry(self)
        driver, _ = self.start_driven()
        page = DashboardPage(driver)
        page.wait_for_step(1, "Meet your movement reminder")
        driver.click(button("Continue"))
        page.wait_for_step(2, "Choose your schedule")
        driver.click(button("Continue"))
        page.wait_for_step(3, "Launch at Login")
        driver.click("//input[@aria-label='Launch Pelmoranth at Login']")
        wait_for(lambda: driver.text("//p[contains(@class, 'inline-error')]"), "the failure")
        self.assertEqual(
            layout_faults_at_widths(driver, MAIN_TITLE, (440, 400)), {440: [], 400: []}
        )
        driver.click(button("Continue"))
        page.wait_for_step(4, "Try the reminder")


class TypedTimes(DrivenTrayTest):
    """A time half typed with real key strokes, while something outside the page changes the dashboard."""

    def half_type_then_finish(self, page, change):
        """Types "10:" into the start time, lets `change` make the backend push a snapshot, and types the
        rest once the page has received it."""
        page.type_time("Start time", "10:", leave=False)
        self.count_dashboard_events(page.driver)
        change()
        wait_for(
            lambda: page.driver.execute("return window.__dashboardChanges") >= 1,
            "the pushed snapshot",
        )
        self.assertEqual(page.time_text("Start time"), "10:", "the text being typed stays")
        page.driver.type_keys(page.time_field("Start time"), "30" + TAB_KEY)
        self.assertEqual(page.time_text("Start time"), "10:30")

    def saved_settings(self):
        with open(os.path.join(self.data, "settings.json"), encoding="utf-8") as file:
            return json.load(file)

    def test_settings_keeps_the_text_through_the_trays_pause_and_saves_the_whole_time(self):
        self.write_data_file("settings.json", onboarded_settings())
        driver, tray = self.start_driven()
        page = DashboardPage(driver)
        driver.record_failures()
        driver.click(button("Open Settings"))
        self.half_type_then_finish(page, lambda: tray.pick("Pause until tomorrow"))
        wait_for(lambda: self.saved_settings()["startMinutes"] == 630, "the start time to be saved")
        wait_for(
            lambda: driver.text("//p[contains(@class, 'save-status')]") == "Saved",
            "the save to be answered",
        )
        self.assertEqual(page.time_text("Start time"), "10:30")
        self.assertIn("Resume reminders", tray.texts())
        self.assertEqual(driver.failures(), [])

    def test_onboarding_keeps_the_text_through_a_log_and_finishes_with_the_whole_time(self):
        driver, _ = self.start_driven()
        page = DashboardPage(driver)
        driver.record_failures()
        page.wait_for_step(1, "Meet your movement reminder")
        driver.click(button("Continue"))
        page.wait_for_step(2, "Choose your schedule")
        self.half_type_then_finish(
            page, lambda: self.assertTrue(driver.invoke("log_manual_squats")["ok"])
        )
        driver.click(button("Continue"))
        page.wait_for_step(3, "Launch at Login")
        driver.click(button("Continue"))
        page.wait_for_step(4, "Try the reminder")
        driver.click(button("Finish"))
        wait_for(
            lambda: driver.text("//h1[@id='today-title']") == "1 squat snack today", "Today to show"
        )
        self.assertEqual(self.saved_settings()["startMinutes"], 630)
        self.assertEqual(driver.failures(), [])


if __name__ == "__main__":
    unittest.main()
