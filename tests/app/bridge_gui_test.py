"""The real program's page bridge against a page that posts past it: huge or deeply nested values
sent straight to the native message handler from the reminder page must neither hold the program's
main thread nor stop the web process the pages share; floods of calls and long answers that the
dashboard never fetches must hold no more of the program's memory than a page's share.
Usage (inside run-gui-test): bridge_gui_test.py <program binary> [unittest arguments]"""

import os
import subprocess
import sys
import threading
import time
import unittest

from guitest import (
    WebDriver,
    child_processes,
    manual_logs,
    onboarded_settings,
    second_launch_seconds,
    wait_for,
    web_processes,
)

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
        return web_processes(self.program_pid())

    def launches_while(self, work):
        """Runs `work` while second launches follow one another, from its start until it and at least
        three launches have ended; answers how long each launch took."""
        times = []
        failures = []
        done = threading.Event()

        def launch_until_done():
            try:
                while not done.is_set() or len(times) < 3:
                    times.append(second_launch_seconds(PROGRAM, timeout=120))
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
        # A launch's own start-up is not the program's wait: the slowest of a few quiet ones stands
        # for it.
        quiet = max(second_launch_seconds(PROGRAM, timeout=120) for _ in range(5))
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
        quiet = max(second_launch_seconds(PROGRAM, timeout=120) for _ in range(3))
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


MIB = 1024 * 1024
# The longest arguments the page's bridge sends: those of a character description.
ARGUMENTS_CAP = 4 * 8 * MIB + 64 * 1024

# Sends `count` calls of `command` with the arguments text `text` past window.__shell, as any script
# of the page may, keeping at most `at_once` of them waiting; answers how many were answered and how
# many refused, with the first refusal, once all have settled. What an answer carries is never read:
# a long one stays waiting in the program.
FLOOD = """
const [command, count, atOnce, done] = arguments;
let sent = 0, answered = 0, refused = 0, firstRefusal = null, next = 1_000_000;
const waiting = new Map();
const settle = (kind) => (event) => {
  const number = Number(event.inputType);
  if (!waiting.has(number)) return;
  waiting.delete(number);
  if (kind === 'answer' && event.data.startsWith('{"ok":false')) {
    refused += 1; firstRefusal ??= JSON.parse(event.data).error;
  } else if (kind === 'answer') { answered += 1; } else { refused += 1; firstRefusal ??= event.data; }
  sendMore();
};
document.addEventListener('pelmoranth-bridge-answer', settle('answer'));
document.addEventListener('pelmoranth-bridge-failure', settle('failure'));
const sendMore = () => {
  while (sent < count && waiting.size < atOnce) {
    const number = next++;
    sent += 1;
    waiting.set(number, true);
    document.dispatchEvent(new InputEvent('pelmoranth-bridge-call',
        {cancelable: true, inputType: `${number} ${command}`, data: text}));
  }
  if (sent === count && waiting.size === 0) done({answered, refused, firstRefusal});
};
sendMore();
"""


def write_data_file(name, text):
    folder = os.path.join(os.environ["XDG_DATA_HOME"], DATA_FOLDER)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
        file.write(text)


def resident_bytes(pid, field):
    """VmRSS (now) or VmHWM (the peak since the start) of a process, in bytes."""
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(f"{field} not found for {pid}")


class Flood(unittest.TestCase):
    """A dashboard page that floods the program, measured in the program's own memory and in the
    wait of a second launch. Bounds: the program's peak under 1 GiB, back within 50 MiB of its level
    afterwards, and a second launch answered within 0.5 s of a quiet one."""

    def setUp(self):
        write_data_file("settings.json", onboarded_settings())
        write_data_file("logs.json", manual_logs(36_500))
        self.driver = WebDriver(PROGRAM)
        self.driver.wait_until_loaded()
        self.program = child_processes(self.driver.server.pid)[0]

    def tearDown(self):
        self.driver.close()

    def settled_level(self):
        """The program's resident memory once it has stopped changing by more than a few MiB."""
        last = resident_bytes(self.program, "VmRSS")
        for _ in range(20):
            time.sleep(1.0)
            now = resident_bytes(self.program, "VmRSS")
            if abs(now - last) < 4 * MIB:
                return now
            last = now
        return last

    def flood(self, command, args, count, at_once, settle_for):
        """Runs the flood (`args` a script expression giving the arguments' text) while second
        launches follow one another; then waits `settle_for` seconds for what the program may keep a
        while. Answers the flood's outcome and its figures."""
        # A launch's own start-up is not the program's wait: the slowest of a few quiet ones stands
        # for it.
        quiet = max(second_launch_seconds(PROGRAM, timeout=120) for _ in range(5))
        level = self.settled_level()
        launches = []
        done = threading.Event()

        def launch_until_done():
            while not done.is_set() or len(launches) < 3:
                launches.append(second_launch_seconds(PROGRAM, timeout=120))
                time.sleep(0.1)

        launcher = threading.Thread(target=launch_until_done)
        launcher.start()
        self.driver.command("POST", "/timeouts", {"script": 240_000})
        try:
            outcome = self.driver.command(
                "POST",
                "/execute/async",
                {"script": f"const text = {args};" + FLOOD, "args": [command, count, at_once]},
                timeout=260,
            )
        finally:
            done.set()
            launcher.join(timeout=180)
        # The slowest launch but one: a single launch may meet a hiccup of a busy machine, where a
        # held main thread holds every launch that comes while it is held.
        waited = sorted(launches)[-2] - quiet
        time.sleep(settle_for)
        held = self.settled_level()
        figures = {
            "level MiB": level // MIB,
            "peak MiB": resident_bytes(self.program, "VmHWM") // MIB,
            "held MiB": held // MIB,
            "launch over quiet s": round(waited, 2),
        }
        print(
            f"\n{self.id()}: {outcome} {figures} quiet {quiet:.2f} s, launches {launches}",
            file=sys.stderr,
        )
        return outcome, figures, level, held, waited

    def assert_within_bounds(self, figures, level, held, waited):
        self.assertLess(figures["peak MiB"], 1024, figures)
        self.assertLess(held - level, 50 * MIB, figures)
        self.assertLess(waited, 0.5, figures)


class CallFlood(Flood):
    def test_maximal_calls_at_once_hold_a_bounded_share(self):
        # Each call's text at the longest a call may be, of a value that would build millions of
        # values, sixty at once to the command that takes the longest arguments; and the same text,
        # one call after the other, to a command that runs on the main thread and takes none.
        big = f"'[' + '{{}},'.repeat({(ARGUMENTS_CAP - 4) // 3}) + '{{}}]'"
        outcome, figures, level, held, waited = self.flood(
            "submit_character_inputs", big, 60, 60, settle_for=15
        )
        self.assertEqual(outcome["answered"], 0, outcome)
        self.assert_within_bounds(figures, level, held, waited)
        outcome, figures, level, held, waited = self.flood(
            "get_dashboard_snapshot", big, 5, 1, settle_for=15
        )
        self.assertEqual(
            outcome["firstRefusal"],
            "the arguments of get_dashboard_snapshot are not JSON text of at most 64 characters",
        )
        self.assert_within_bounds(figures, level, held, waited)


class UnfetchedAnswers(Flood):
    def test_long_answers_left_unfetched_hold_a_bounded_share(self):
        # Each snapshot of 36,500 logs is a long answer kept for the page to fetch; this page never
        # fetches. What the program kept is freed once its deadline has passed.
        outcome, figures, level, held, waited = self.flood(
            "get_dashboard_snapshot", "'{}'", 500, 16, settle_for=32
        )
        self.assertEqual(outcome["answered"], 500, outcome)
        self.assert_within_bounds(figures, level, held, waited)
        # The dashboard's own use still works: its snapshot arrives whole.
        answer = self.driver.invoke("get_dashboard_snapshot")
        self.assertTrue(answer["ok"], answer)
        self.assertEqual(len(answer["value"]["logs"]), 36_500)


if __name__ == "__main__":
    unittest.main()
