"""The real program's page bridge against a page that posts past it: huge or deeply nested values
sent straight to the native message handler from the reminder page must neither hold the program's
main thread nor stop the web process the pages share.
Usage (inside run-gui-test): bridge_gui_test.py <program binary> [unittest arguments]"""

import subprocess
import sys
import threading
import time
import unittest

from guitest import WebDriver, child_processes, wait_for

PROGRAM = sys.argv.pop(1)
REMINDER_TITLE = "Pelmoranth Reminder"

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


class RawPosts(unittest.TestCase):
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


if __name__ == "__main__":
    unittest.main()
