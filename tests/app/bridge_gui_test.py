"""The real program's page bridge against a page that posts past it: huge or deeply nested values
sent straight to the native message handler from the reminder page must neither hold the program's
main thread nor stop the web process the pages share.
Usage (inside run-gui-test): bridge_gui_test.py <program binary> [unittest arguments]"""

import os
import subprocess
import sys
import threading
import time
import unittest

from guitest import WebDriver, child_processes, onboarded_settings, wait_for

PROGRAM = sys.argv.pop(1)
MAIN_TITLE = "Pelmoranth"
REMINDER_TITLE = "Pelmoranth Reminder"
DATA_FOLDER = "com.pelmoranth.desktop"

# A post straight to the native handler, as any script of a page or a frame could make it where the
# handler is reachable, in a task of the page's own after the script that asks for it.
RAW_POST = (
    "const value = arguments[0] === 'keys' ? (() => { const keys = {};"
    "    for (let i = 0; i < 2000000; i += 1) keys['k' + i] = i; return keys; })()"
    "  : (() => { let nested = {}; for (let i = 1; i < 30000; i += 1) nested = {a: nested}; return nested; })();"
    "window.rawPost = 'pending';"
    "setTimeout(() => {"
    "  try { window.webkit.messageHandlers.shell.postMessage(value).then(() => { window.rawPost = 'answered'; },"
    "      () => { window.rawPost = 'refused'; }); window.rawPost = 'posted'; }"
    "  catch (error) { window.rawPost = `unreachable: ${error}`; } }, 0);"
    "return null;"
)


class ProgramUnderAttack(unittest.TestCase):
    """The program under WebDriver with its pages loaded, and what an attack on it is measured by."""

    @classmethod
    def setUpClass(cls):
        cls.driver = WebDriver(PROGRAM)
        wait_for(
            lambda: cls.driver.switch_to_page_titled(REMINDER_TITLE), "the hidden reminder page"
        )

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()

    def program_pid(self):
        return child_processes(self.driver.server.pid)[0]

    def web_processes(self):
        found = []
        for pid in child_processes(self.program_pid()):
            with open(f"/proc/{pid}/comm", encoding="utf-8") as comm:
                if comm.read().startswith("WebKitWebProces"):
                    found.append(pid)
        return found

    def second_launch_seconds(self):
        started = time.monotonic()
        self.assertEqual(
            subprocess.run([PROGRAM, "--autostart"], capture_output=True, timeout=120).returncode, 0
        )
        return time.monotonic() - started

    def launches_while(self, work):
        """Runs `work` while second launches follow one another, from its start until it and at least
        three launches have ended; answers how long each launch took."""
        times = []
        failures = []
        done = threading.Event()

        def launch_until_done():
            try:
                while not done.is_set() or len(times) < 3:
                    times.append(self.second_launch_seconds())
                    time.sleep(0.1)
            except (AssertionError, subprocess.TimeoutExpired) as failure:
                failures.append(failure)

        launcher = threading.Thread(target=launch_until_done)
        launcher.start()
        try:
            work()
        finally:
            done.set()
            launcher.join(timeout=180)
        if failures:
            raise failures[0]
        return times


class RawPosts(ProgramUnderAttack):
    def test_raw_posts_from_the_reminder_page_hold_nothing_and_stop_nothing(self):
        # A launch's own start-up is not the program's wait: the slowest of a few quiet ones stands for it.
        quiet = max(self.second_launch_seconds() for _ in range(3))
        web_processes = self.web_processes()
        self.assertTrue(web_processes, "the pages' web process runs")
        self.driver.execute("window.survivor = 'still here';")
        for kind in ("keys", "nesting"):
            with self.subTest(kind=kind):

                def post_until_settled():
                    try:
                        self.driver.execute(RAW_POST, kind)
                    except AssertionError:
                        return  # the page went away with its web process: told below
                    # The web process takes seconds to encode the value; the program takes it over after
                    # that, on its main thread, before the post's promise settles. A page that was
                    # reloaded has forgotten the post.
                    wait_for(
                        lambda: self.driver.execute("return window.rawPost")
                        not in ("pending", "posted"),
                        "the raw post to settle",
                        timeout=240,
                    )

                launches = self.launches_while(post_until_settled)
                self.assertLess(
                    max(launches) - quiet,
                    0.5,
                    f"a second launch waited on the main thread (launches {launches}, quiet {quiet:.2f} s)",
                )
                self.assertEqual(
                    self.web_processes(),
                    web_processes,
                    "the web process the pages share still runs",
                )
                self.assertEqual(
                    self.driver.execute("return window.survivor"),
                    "still here",
                    "the page was not reloaded",
                )


# The dashboard notes the longest wait between the turns of a 20 ms timer from now on.
WATCH_TIMERS = (
    "clearInterval(window.timerWatch); window.longestTimerWait = 0; let last = performance.now();"
    "window.timerWatch = setInterval(() => { const now = performance.now();"
    "  window.longestTimerWait = Math.max(window.longestTimerWait, now - last); last = now; }, 20);"
)


class ReminderPageAgainstTheDashboard(ProgramUnderAttack):
    """The two pages share one web process: what the hidden reminder page does must not stall the
    dashboard."""

    @classmethod
    def setUpClass(cls):
        data = os.path.join(os.environ["XDG_DATA_HOME"], DATA_FOLDER)
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as settings:
            settings.write(onboarded_settings())
        super().setUpClass()
        wait_for(lambda: cls.driver.switch_to_page_titled(MAIN_TITLE), "the dashboard")
        # The dashboard, which shows the warnings the reminder page emits, is drawn.
        wait_for(
            lambda: cls.driver.execute(
                "return [...document.querySelectorAll('button')]"
                ".some((button) => button.textContent.includes('Log 10 Squats'));"
            ),
            "the dashboard to draw",
        )

    ATTACKS = {
        "a warning of 10 MiB": (
            "window.__shell.invoke('plugin:event|emit', {event: 'application-warning',"
            " payload: 'x'.repeat(10 * 1024 * 1024)}).then(() => 'accepted', (error) => `refused: ${error}`)"
        ),
        "an alert": "new Promise((resolve) => setTimeout(() => { alert('x'); resolve('closed'); }, 0))",
    }

    def test_the_hidden_reminder_page_stalls_neither_the_dashboard_nor_the_program(self):
        quiet = max(self.second_launch_seconds() for _ in range(3))
        for attack, script in self.ATTACKS.items():
            with self.subTest(attack=attack):
                self.driver.switch_to_page_titled(MAIN_TITLE)
                self.driver.execute(WATCH_TIMERS)
                self.driver.switch_to_page_titled(REMINDER_TITLE)
                outcome = []

                def attack_and_settle():
                    outcome.append(
                        self.driver.execute_async(
                            f"const done = arguments[0]; ({script}).then(done);"
                        )
                    )

                started = time.monotonic()
                launches = self.launches_while(attack_and_settle)
                # The dashboard draws what it heard after the emit has settled: its timers are read
                # once it has had two seconds for that (a stalled page answers only once it is free).
                self.driver.switch_to_page_titled(MAIN_TITLE)
                self.driver.command("POST", "/timeouts", {"script": 300_000})
                try:
                    waited = self.driver.command(
                        "POST",
                        "/execute/async",
                        {
                            "script": "const done = arguments[0]; setTimeout(() => {"
                            " clearInterval(window.timerWatch); done(window.longestTimerWait); }, 2000);",
                            "args": [],
                        },
                        timeout=320,
                    )
                finally:
                    self.driver.command("POST", "/timeouts", {"script": 30000})
                print(
                    f"{attack}: settled as {outcome[0][:80]!r}; longest wait of the dashboard's timer"
                    f" {waited:.0f} ms; second launches {[round(each, 2) for each in launches]} s"
                    f" (quiet {quiet:.2f} s); {time.monotonic() - started:.1f} s in all",
                    file=sys.stderr,
                )
                self.assertNotEqual(outcome[0], "accepted", "the page may not emit that much")
                self.assertLess(waited, 1000, "the dashboard's timers kept running")
                self.assertLess(
                    max(launches) - quiet,
                    0.5,
                    f"a second launch waited on the main thread (launches {launches}, quiet {quiet:.2f} s)",
                )


if __name__ == "__main__":
    unittest.main()
