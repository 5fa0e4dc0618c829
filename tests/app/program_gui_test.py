"""The real program under Xvfb with a private session bus: its own pages, its second launch, its
close handling and its dispatcher as a page meets them.
Usage (inside run-gui-test): program_gui_test.py <program binary> [unittest arguments]"""

import os
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

from guitest import (
    Program,
    WebDriver,
    bus_name_has_owner,
    find_window,
    focused_window,
    process_name,
    request_close,
    wait_for,
    web_processes,
    write_ticket,
)

PROGRAM = sys.argv.pop(1)
MAIN_TITLE = "Pelmoranth"


class SecondLaunch(unittest.TestCase):
    def setUp(self):
        self.program = Program(PROGRAM, "--autostart")
        self.addCleanup(self.program.stop)

    def test_second_launch_shows_main_and_close_hides_it(self):
        main = find_window(MAIN_TITLE, visible_only=True)
        self.assertIsNone(main, "started with --autostart, the main window stays hidden")
        wait_for(
            lambda: bus_name_has_owner("com.pelmoranth.desktop"),
            "the instance to own its name on the bus",
        )
        self.assertEqual(self.program.launch_again("--autostart"), 0)
        self.assertIsNone(find_window(MAIN_TITLE, visible_only=True))

        self.assertEqual(self.program.launch_again(), 0)
        main = wait_for(
            lambda: find_window(MAIN_TITLE, visible_only=True), "the main window to show"
        )
        wait_for(lambda: focused_window() == main, "the main window to take the focus")

        request_close(main)
        wait_for(
            lambda: find_window(MAIN_TITLE, visible_only=True) is None, "the main window to hide"
        )
        self.assertIsNone(
            self.program.process.poll(), "closing the main window does not end the program"
        )
        self.assertEqual(self.program.launch_again("x", "--autostart"), 0)
        self.assertIsNone(find_window(MAIN_TITLE, visible_only=True))

    def test_a_ticket_handed_over_shows_main_only_once_adopted(self):
        wait_for(
            lambda: bus_name_has_owner("com.pelmoranth.desktop"),
            "the instance to own its name on the bus",
        )
        with tempfile.TemporaryDirectory() as folder:
            good = write_ticket(folder, "good.pelmoranth-draft")
            self.assertEqual(self.program.launch_again("--autostart", good), 0)
            main = wait_for(
                lambda: find_window(MAIN_TITLE, visible_only=True),
                "the main window to show the draft",
            )
            wait_for(lambda: focused_window() == main, "the main window to take the focus")

    def test_a_ticket_of_the_first_launch_shows_main_once_adopted(self):
        self.program.stop()
        with tempfile.TemporaryDirectory() as folder:
            first = Program(PROGRAM, "--autostart", write_ticket(folder, "first.pelmoranth-draft"))
            self.addCleanup(first.stop)
            wait_for(
                lambda: find_window(MAIN_TITLE, visible_only=True),
                "the main window to show the draft",
            )


class ProgramPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = WebDriver(PROGRAM)
        cls.driver.wait_until_loaded()

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()

    def test_the_dashboard_page_is_served_and_drawn(self):
        self.assertEqual(self.driver.execute("return location.href"), "app://localhost/index.html")
        wait_for(
            lambda: self.driver.execute(
                "return document.getElementById('root').childElementCount > 0"
            ),
            "the page script to draw into #root",
        )
        sheets = self.driver.execute(
            "return [...document.styleSheets].map((sheet) => [new URL(sheet.href).pathname, sheet.cssRules.length]);"
        )
        self.assertEqual(len(sheets), 2, sheets)
        for path, rules in sheets:
            self.assertGreater(rules, 0, path)

    def test_calls_the_dashboard_may_not_make_are_refused(self):
        for command in (
            "quit_app",
            "show_main_window",
            "hide_main_window",
            "get_launch_at_login",
            "respond_to_reminder",
            "plugin:event|emit",
        ):
            with self.subTest(command=command):
                self.assertEqual(
                    self.driver.invoke(command),
                    {
                        "ok": False,
                        "error": f'{command} not allowed: the window "main" holds no permission for it',
                    },
                )

    def test_unknown_names_and_the_registered_command_service(self):
        self.assertEqual(
            self.driver.invoke("Get_Dashboard_Snapshot"),
            {"ok": False, "error": "command Get_Dashboard_Snapshot not found"},
        )
        # The start-up hook has registered the command service: the dashboard reads its snapshot.
        answer = self.driver.invoke("get_dashboard_snapshot")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(answer["value"]["appVersion"], "0.1.6")

    def test_the_character_commands_reach_the_registered_character_service(self):
        snapshot = self.driver.invoke("get_character_snapshot")
        self.assertTrue(snapshot["ok"], snapshot)
        self.assertEqual(snapshot["value"]["installed"], [])
        selected = self.driver.invoke("get_selected_character_assets")
        self.assertTrue(selected["ok"], selected)
        self.assertEqual(selected["value"]["assets"]["kind"], "builtin")
        self.assertEqual(
            self.driver.invoke("get_installed_character_previews"), {"ok": True, "value": []}
        )
        # The service itself refuses an unknown character (an unregistered service would be named instead).
        self.assertEqual(
            self.driver.invoke("select_installed_character", {"characterId": "no-such-character"}),
            {
                "ok": False,
                "error": {
                    "code": "character",
                    "message": "The character operation could not be completed. Try again or contact support.",
                },
            },
        )
        missing = self.driver.invoke("submit_character_inputs", {"characterId": str(uuid.uuid4())})
        self.assertEqual(
            missing,
            {
                "ok": False,
                "error": "invalid args `input` for command `submit_character_inputs`: "
                "command submit_character_inputs missing required key input",
            },
        )

    def test_draft_tickets_of_a_second_launch_are_adopted_or_warned_of(self):
        def pending_ids():
            answer = self.driver.invoke("get_character_snapshot")
            self.assertTrue(answer["ok"], answer)
            return [draft["characterId"] for draft in answer["value"]["pending"]]

        draft = str(uuid.uuid4())
        with tempfile.TemporaryDirectory() as folder:
            ticket = write_ticket(folder, "draft.pelmoranth-draft", character_id=draft)
            with open(ticket, encoding="utf-8") as original:
                text = original.read()
            # A relative path is read against the second launch's own working directory.
            launched = subprocess.run(
                [PROGRAM, "draft.pelmoranth-draft"], cwd=folder, capture_output=True, timeout=20
            )
            self.assertEqual(launched.returncode, 0, launched.stderr)
            wait_for(lambda: draft in pending_ids(), "the handed-over draft to be pending")
            with open(ticket, encoding="utf-8") as kept:
                self.assertEqual(kept.read(), text, "the ticket file is left alone")

            self.assertEqual(
                subprocess.run([PROGRAM, ticket], capture_output=True, timeout=20).returncode, 0
            )
            wait_for(
                lambda: self.driver.invoke("get_dashboard_snapshot")["value"]["warning"]
                == "This character draft has already been added.",
                "the refusal to reach the dashboard",
            )
            self.assertEqual(pending_ids().count(draft), 1)


MONITOR_SWITCH = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"


def thread_names(pid):
    names = []
    for task in os.listdir(f"/proc/{pid}/task"):
        if (name := process_name(f"{pid}/task/{task}")) is not None:
            names.append(name)
    return names


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as environ:
        return dict(
            entry.decode().split("=", 1) for entry in environ.read().split(b"\0") if b"=" in entry
        )


def web_process(program):
    """WebKit's web process, which the program starts once its web context is built: it shows
    the environment any program launched later would get."""

    def started():
        web = next(iter(web_processes(program.process.pid)), None)
        # Just after its exec the process's environment reads as empty for a moment.
        return web if web is not None and "DISPLAY" in environment_of(web) else None

    return wait_for(started, "WebKit's web process to start with its environment")


class MemoryLimit(unittest.TestCase):
    def test_webkit_memory_monitor_runs_so_that_the_memory_limit_holds(self):
        # WebKit applies the memory limit only while its monitor runs; the monitor's thread is
        # the sign of it. The program sets no switch of its own that a later launch would inherit.
        environment = {key: value for key, value in os.environ.items() if key != MONITOR_SWITCH}
        program = Program(PROGRAM, "--autostart", environment=environment)
        self.addCleanup(program.stop)
        self.assertNotIn(MONITOR_SWITCH, environment_of(web_process(program)))
        wait_for(
            lambda: "PressureMonitor" in thread_names(program.process.pid),
            "WebKit's memory monitor to run",
        )

    def test_a_users_own_monitor_setting_is_left_alone(self):
        program = Program(
            PROGRAM, "--autostart", environment=dict(os.environ, **{MONITOR_SWITCH: "0"})
        )
        self.addCleanup(program.stop)
        self.assertEqual(environment_of(web_process(program)).get(MONITOR_SWITCH), "0")


class QuietStart(unittest.TestCase):
    """A start as the user makes it: standard error shows no GLib or GTK complaint, which would
    hide the lines that matter and mark a setting that was not applied."""

    arguments = ()

    def test_a_start_prints_no_critical_or_warning(self):
        program = Program(PROGRAM, *self.arguments)
        self.addCleanup(program.stop)
        wait_for(lambda: find_window(MAIN_TITLE, visible_only=True), "the dashboard to show")
        web_process(program)
        # Both windows and their views are built before the first page loads; the pages follow.
        time.sleep(2)
        program.process.kill()
        program.process.wait(timeout=10)
        complaints = [
            line
            for line in program.error_output().splitlines()
            if "CRITICAL" in line or "WARNING" in line
        ]
        self.assertEqual(complaints, [])


class AutomatedQuietStart(QuietStart):
    """The same start with automation allowed, as the GUI tests drive the program."""

    arguments = ("--automation",)


if __name__ == "__main__":
    unittest.main()
