"""The shell under Xvfb with a private session bus: real windows, real pages, real second launches.
Usage (inside run-gui-test): gui_test.py <harness binary> [unittest arguments]"""

import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

from guitest import (
    Program,
    WebDriver,
    bus_name_owner,
    find_window,
    focused_window,
    quit_harness_under_webdriver,
    request_close,
    screen_size,
    second_launch_seconds,
    wait_for,
    window_geometry,
    window_properties,
)

HARNESS = sys.argv.pop(1)
MAIN_TITLE = "Pelmoranth"
REMINDER_TITLE = "Pelmoranth Reminder"
APPLICATION_ID = "com.pelmoranth.desktop"


# When the current page started, in Date.now()'s terms. performance.timeOrigin is converted from
# the monotonic clock at a moment of WebKit's choosing, which drifts by milliseconds between two
# pages on a busy machine; a preemption between the two reads here can only lower the estimate, so
# the highest of many is the closest.
PAGE_START_ON_THE_WALL_CLOCK = (
    "(() => { let start = -Infinity;"
    " for (let i = 0; i < 500; i++) { const wall = Date.now(); start = Math.max(start, wall - performance.now()); }"
    " return start; })()"
)


class WindowLifecycle(unittest.TestCase):
    def setUp(self):
        self.program = Program(HARNESS)
        self.addCleanup(self.program.stop)
        self.main = wait_for(
            lambda: find_window(MAIN_TITLE, visible_only=True), "the main window to show"
        )

    def hidden(self):
        return find_window(MAIN_TITLE, visible_only=True) is None

    def test_close_hides_second_launch_shows_and_quit_exits_zero(self):
        request_close(self.main)
        wait_for(self.hidden, "the main window to hide after its close request")
        self.assertIsNone(
            self.program.process.poll(), "closing the main window must not end the program"
        )
        self.assertEqual(find_window(MAIN_TITLE), self.main, "the hidden window is the same window")

        self.assertEqual(self.program.launch_again("--autostart"), 0)
        self.assertEqual(self.program.launch_again("--verbose", "--autostart"), 0)
        self.assertTrue(self.hidden(), "a second launch with --autostart changes nothing")

        self.assertEqual(self.program.launch_again("--Autostart"), 0)
        wait_for(
            lambda: find_window(MAIN_TITLE, visible_only=True) == self.main,
            "the main window to show again",
        )
        wait_for(lambda: focused_window() == self.main, "the main window to take the focus")

        self.assertEqual(self.program.launch_again("harness:quit"), 0)
        self.assertEqual(self.program.wait(), 0, "the explicit quit ends the process with code 0")

    def test_window_hints_follow_the_window_settings(self):
        main = window_properties(self.main, "WM_NORMAL_HINTS", "_NET_WM_STATE")
        self.assertIn("minimum size: 400 by 600", main)
        self.assertNotIn("maximum size", main)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", main)
        self.assertNotIn("_NET_WM_STATE_ABOVE", main)

        self.assertEqual(self.program.launch_again("harness:reminder-big"), 0)
        panel = wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True), "the reminder panel"
        )
        reminder = window_properties(
            panel, "WM_NORMAL_HINTS", "_NET_WM_STATE", "_MOTIF_WM_HINTS", "WM_HINTS"
        )
        self.assertIn("minimum size: 288 by 312", reminder)
        self.assertIn("maximum size: 288 by 312", reminder)
        self.assertIn("_NET_WM_STATE_ABOVE", reminder)
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", reminder)
        self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0", reminder, "no decorations")
        self.assertIn("accepts input or input focus: False", reminder)

    def test_quit_lets_the_work_in_progress_finish(self):
        with tempfile.TemporaryDirectory() as folder:
            marker = os.path.join(folder, "written")
            self.assertEqual(self.program.launch_again("harness:slow-write", marker), 0)
            wait_for(lambda: os.path.exists(marker + ".started"), "the work to begin")
            self.assertFalse(os.path.exists(marker))
            self.assertEqual(self.program.launch_again("harness:quit"), 0)
            self.assertEqual(self.program.wait(), 0)
            self.assertTrue(
                os.path.exists(marker), "the work in progress finished before the process ended"
            )

    def test_restart_runs_the_program_again_in_the_same_process(self):
        before = bus_name_owner(APPLICATION_ID)
        self.assertIsNotNone(before)
        self.assertEqual(self.program.launch_again("harness:restart"), 0)
        wait_for(
            lambda: bus_name_owner(APPLICATION_ID) not in (None, before),
            "the restarted instance to own its name",
        )
        self.assertIsNone(self.program.process.poll(), "the restart runs in the same process")
        wait_for(
            lambda: find_window(MAIN_TITLE, visible_only=True),
            "the restarted program's main window",
        )
        self.assertEqual(self.program.launch_again("harness:quit"), 0)
        self.assertEqual(self.program.wait(), 0)

    def test_restart_through_a_launcher_runs_it_with_the_same_arguments(self):
        self.program.stop()
        program = Program(HARNESS, "--verbose", "with space")
        self.addCleanup(program.stop)
        before = wait_for(lambda: bus_name_owner(APPLICATION_ID), "the instance to own its name")
        with tempfile.TemporaryDirectory() as folder:
            # Stands for the launcher link an update switches: it notes how it was run, then runs the program.
            marker = os.path.join(folder, "launched")
            launcher = os.path.join(folder, "launcher")
            with open(launcher, "w", encoding="utf-8") as script:
                script.write(
                    f'#!/bin/sh\nprintf "%s\\n" "$0" "$@" > "{marker}"\nexec "{HARNESS}" "$@"\n'
                )
            os.chmod(launcher, 0o755)
            self.assertEqual(program.launch_again("harness:restart-through", launcher), 0)
            wait_for(
                lambda: bus_name_owner(APPLICATION_ID) not in (None, before),
                "the restarted instance to own its name",
            )
            self.assertIsNone(program.process.poll(), "the restart runs in the same process")
            with open(marker, encoding="utf-8") as launched:
                self.assertEqual(
                    launched.read().splitlines(), [launcher, "--verbose", "with space"]
                )

            # The program is told the launcher's path as its name, so that it names the launcher again.
            link = os.path.join(folder, "link")
            os.symlink(os.path.abspath(HARNESS), link)
            before = bus_name_owner(APPLICATION_ID)
            self.assertEqual(program.launch_again("harness:restart-through", link), 0)
            wait_for(
                lambda: bus_name_owner(APPLICATION_ID) not in (None, before),
                "the instance restarted by the link",
            )
            with open(f"/proc/{program.process.pid}/cmdline", "rb") as cmdline:
                self.assertEqual(
                    cmdline.read().split(b"\0")[:3], [link.encode(), b"--verbose", b"with space"]
                )
        self.assertEqual(program.launch_again("harness:quit"), 0)
        self.assertEqual(program.wait(), 0)

    def test_reminder_panel_sits_bottom_right_and_leaves_the_focus_alone(self):
        wait_for(lambda: focused_window() == self.main, "the main window to have the focus")
        width, height = screen_size()  # without panels the work area is the whole screen
        for size, panel_height in (("small", 184), ("big", 312), ("small", 184)):
            with self.subTest(size=size):
                self.assertEqual(self.program.launch_again(f"harness:reminder-{size}"), 0)
                expected = (width - 288 - 24, height - panel_height - 24, 288, panel_height)
                panel = wait_for(
                    lambda: find_window(REMINDER_TITLE, visible_only=True), "the reminder panel"
                )
                wait_for(
                    lambda: window_geometry(panel) == expected,
                    f"the {size} panel at {expected}, last seen at {window_geometry(panel)}",
                )
                self.assertEqual(
                    focused_window(), self.main, "showing the panel must not take the focus"
                )

    def test_reminder_window_close_is_not_intercepted(self):
        self.assertEqual(self.program.launch_again("harness:reminder-small"), 0)
        panel = wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True), "the reminder panel"
        )
        request_close(panel)
        wait_for(lambda: find_window(REMINDER_TITLE) is None, "the reminder window to close")
        self.assertIsNotNone(find_window(MAIN_TITLE, visible_only=True))


class PageBridge(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = WebDriver(HARNESS)
        cls.driver.wait_until_loaded()

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()

    def test_invoke_answers_from_the_runtime_and_the_main_thread(self):
        answer = self.driver.invoke("echo_on_runtime", {"text": "hello"})
        self.assertEqual(
            answer,
            {
                "ok": True,
                "value": {
                    "body": "echo_on_runtime",
                    "onMainThread": False,
                    "arguments": {"text": "hello"},
                    "window": "main",
                },
            },
        )
        answer = self.driver.invoke("echo_on_main", {})
        self.assertTrue(answer["ok"])
        self.assertTrue(answer["value"]["onMainThread"])

    def test_unreadable_argument_is_answered_before_the_body(self):
        answer = self.driver.invoke("echo_on_runtime", {"text": 5})
        self.assertFalse(answer["ok"])
        self.assertTrue(
            answer["error"].startswith("invalid args `text` for command `echo_on_runtime`: "),
            answer,
        )
        answer = self.driver.invoke("echo_on_runtime", {})
        self.assertEqual(
            answer,
            {
                "ok": False,
                "error": "invalid args `text` for command `echo_on_runtime`: "
                "command echo_on_runtime missing required key text",
            },
        )

    def test_unknown_and_refused_names(self):
        cases = [
            ("no_such_command", "command no_such_command not found"),
            ("Echo_On_Runtime", "command Echo_On_Runtime not found"),
            ("echo_on_runtim", "command echo_on_runtim not found"),
            (
                "needs_a_grant",
                'needs_a_grant not allowed: the window "main" holds no permission for it',
            ),
            ("quit_app", 'quit_app not allowed: the window "main" holds no permission for it'),
            (
                "respond_to_reminder",
                'respond_to_reminder not allowed: the window "main" holds no permission for it',
            ),
            (
                "plugin:event|emit",
                'plugin:event|emit not allowed: the window "main" holds no permission for it',
            ),
        ]
        for command, error in cases:
            with self.subTest(command=command):
                self.assertEqual(
                    self.driver.invoke(command, {"text": "x"}), {"ok": False, "error": error}
                )
        self.assertNotIn("needs_a_grant ran", self.driver.invoke("heard_events")["value"])

    def test_link_opener_refuses_addresses_outside_its_scope(self):
        answer = self.driver.invoke(
            "plugin:opener|open_url", {"url": "https://www.pelmoranth.com/other"}
        )
        self.assertFalse(answer["ok"])
        self.assertIn("not in the scope", answer["error"])

    def test_events_reach_the_listening_page_with_the_payload_intact(self):
        payload = "'); window.injected = true; (\" </script> \u2603 \\u0000"
        received = self.driver.execute_async(
            "const [payload, done] = arguments;"
            "const handler = window.__shell.registerCallback((event) => done(event));"
            "window.__shell.invoke('plugin:event|listen', {event: 'test-event', target: {kind: 'Any'}, handler})"
            "  .then(() => window.__shell.invoke('emit_to_main', {payload}))"
            "  .catch((error) => done({error}));",
            payload,
        )
        self.assertEqual(received["event"], "test-event")
        self.assertEqual(received["payload"], payload)
        self.assertIsInstance(received["id"], int)
        self.assertIsNone(self.driver.execute("return window.injected === undefined ? null : true"))

    def test_delivered_events_leave_no_copy_of_their_payloads(self):
        # Payloads just under the length that goes by fetch, as a dashboard update with hundreds of logs
        # is; the first round lets the program's caches and pools grow to what they keep.
        rounds, length = (20, 400), 60 * 1024
        heap = self.driver.execute_async(
            "const [rounds, length, done] = arguments; let heard = 0; let wake = null;"
            "const handler = window.__shell.registerCallback(() => { heard += 1; if (wake) wake(); });"
            "const allHeard = (count) => new Promise((resolve) => {"
            "  wake = () => { if (heard === count) resolve(); }; wake(); });"
            "const heap = () => window.__shell.invoke('heap_in_use');"
            "(async () => {"
            "  const eventId = await window.__shell.invoke('plugin:event|listen',"
            "      {event: 'test-event', target: {kind: 'Any'}, handler});"
            "  const sizes = []; let sent = 0;"
            "  for (const count of rounds) {"
            "    await window.__shell.invoke('emit_many_to_main', {count, length});"
            "    sent += count; await allHeard(sent); sizes.push(await heap()); }"
            "  await window.__shell.invoke('plugin:event|unlisten', {event: 'test-event', eventId});"
            "  window.__shell.eventListeners.unregister('test-event', eventId);"
            "  done(sizes);"
            "})().catch((error) => done({error}));",
            rounds,
            length,
        )
        self.assertIsInstance(heap, list, heap)
        grown = heap[1] - heap[0]
        # A copy of each payload kept would be 24 MiB.
        self.assertLess(
            grown, rounds[1] * length / 8, f"the heap grew by {grown} bytes over {rounds[1]} events"
        )

    def test_unlisten_stops_delivery(self):
        answer = self.driver.execute_async(
            "const done = arguments[0]; let calls = 0;"
            "const handler = window.__shell.registerCallback(() => { calls += 1; });"
            "(async () => {"
            "  const eventId = await window.__shell.invoke('plugin:event|listen',"
            "      {event: 'test-event', target: {kind: 'Any'}, handler});"
            "  await window.__shell.invoke('plugin:event|unlisten', {event: 'test-event', eventId});"
            "  window.__shell.eventListeners.unregister('test-event', eventId);"
            "  const witness = window.__shell.registerCallback(() => done(calls));"
            "  await window.__shell.invoke('plugin:event|listen', {event: 'test-event', target: {kind: 'Any'},"
            "      handler: witness});"
            "  await window.__shell.invoke('emit_to_main', {payload: 'x'});"
            "})().catch((error) => done({error}));"
        )
        self.assertEqual(answer, 0)

    def test_served_page_runs_module_scripts_and_styles_but_no_inline_script(self):
        state = self.driver.execute(
            "return {module: window.moduleScriptRan === true, inline: window.inlineScriptRan === true,"
            " handler: window.inlineHandlerRan === true,"
            " margin: getComputedStyle(document.body).marginTop,"
            " padding: getComputedStyle(document.getElementById('root')).paddingTop};"
        )
        self.assertEqual(
            state,
            {"module": True, "inline": False, "handler": False, "margin": "0px", "padding": "24px"},
        )
        images = self.driver.execute_async("window.imagesLoaded.then(arguments[0]);")
        self.assertEqual(len(images), 9)
        for name, width in images:
            self.assertGreater(width, 0, name)

    def test_the_bridge_is_frozen_and_new_windows_are_refused(self):
        state = self.driver.execute(
            "try { window.__shell = null; } catch (error) {}"
            "return {frozen: Object.isFrozen(window.__shell), kept: typeof window.__shell.invoke,"
            " opened: window.open('app://localhost/reminder.html') === null};"
        )
        self.assertEqual(state, {"frozen": True, "kept": "function", "opened": True})

    # The texts the harness's long_answer and emit_long_to_main send, rebuilt in the page.
    LONG_TEXTS = 'const longTexts = (count) => Array.from({length: count}, (_, i) => `${i} \u2603 "quoted" \\\\ \\n \u00e9`);'
    LONG = 40000  # about 1.3 MB of JSON: several slices

    def catch_tokens(self, spend):
        """Runs the long answer of LONG texts with the page's own script watching for the message that
        names its tokens, as only a script of the page itself could; with `spend` the bridge goes on to
        fetch them, else the message is held back until release_long_answer. Answers the tokens, and
        whether the answer was equal when spent."""
        return self.driver.execute_async(
            self.LONG_TEXTS
            + "const [count, spend, done] = arguments; const original = Promise.prototype.then;"
            "let tokens = null;"
            "Promise.prototype.then = function (fulfilled, rejected) {"
            "  if (typeof fulfilled !== 'function') return original.call(this, fulfilled, rejected);"
            "  return original.call(this, (value) => {"
            "    if (typeof value !== 'string' || !value.startsWith('{\"fetch\":')) return fulfilled(value);"
            "    Promise.prototype.then = original; tokens = JSON.parse(value).fetch;"
            "    if (spend) return fulfilled(value);"
            "    done({tokens}); return new Promise((resolve) => { window.releaseLongAnswer = () => resolve(fulfilled(value)); });"
            "  }, rejected); };"
            "window.longAnswer = window.__shell.invoke('long_answer', {count}).then((value) => ({tokens,"
            "    equal: JSON.stringify(value) === JSON.stringify(longTexts(count))}), (error) => ({error}));"
            "if (spend) window.longAnswer.then(done);",
            self.LONG,
            spend,
        )

    def release_long_answer(self):
        """Lets the bridge go on with the long answer catch_tokens held back; answers how it settled."""
        return self.driver.execute_async(
            "window.releaseLongAnswer(); window.longAnswer.then(arguments[0]);"
        )

    def fetch_in_page(self, address):
        """Fetches `address` from the current page's own script: the length of the text, or the error."""
        return self.driver.execute_async(
            "const [address, done] = arguments;"
            "fetch(address).then((response) => response.text()).then((text) => done({length: text.length}),"
            "    (error) => done({error: String(error)}));",
            address,
        )

    request_number = 900000000000

    def ask_the_bridge_world(self, kind, name, body, measure=False):
        """Makes a request of the bridge's world past `window.__shell`, as any script of the page may: an
        event of `kind` ("call" or "fetch") on the document, `body` being a script expression. Answers
        {"answer": text} (its length with `measure`) or {"failure": reason}, or {"taken": False}."""
        PageBridge.request_number += 1
        header = (
            f"{PageBridge.request_number} {name}"
            if name is not None
            else str(PageBridge.request_number)
        )
        return self.driver.execute_async(
            "const [kind, header, measure, done] = arguments; const number = header.split(' ')[0];"
            f"const body = ({body});"
            "const listeners = {};"
            "const finish = (outcome) => { for (const [name, listener] of Object.entries(listeners))"
            "  document.removeEventListener(name, listener); done(outcome); };"
            "for (const [name, key] of [['pelmoranth-bridge-answer', 'answer'], ['pelmoranth-bridge-failure', 'failure']]) {"
            "  listeners[name] = (event) => { if (event.inputType === number)"
            "    finish({[key]: measure && key === 'answer' ? event.data.length : event.data}); };"
            "  document.addEventListener(name, listeners[name]); }"
            "const request = new InputEvent(`pelmoranth-bridge-${kind}`, {cancelable: true, inputType: header, data: body});"
            "if (document.dispatchEvent(request)) finish({taken: false});",
            kind,
            header,
            measure,
        )

    def fetch_through_bridge(self, tokens):
        """Asks the current page's bridge to fetch `tokens`: {"answer": length} or {"failure": reason}."""
        return self.ask_the_bridge_world("fetch", None, json.dumps(",".join(tokens)), measure=True)

    def test_a_long_answer_arrives_whole_and_equal_and_its_tokens_are_spent(self):
        short = self.driver.execute_async(
            self.LONG_TEXTS + "const done = arguments[0];"
            "window.__shell.invoke('long_answer', {count: 10}).then("
            "  (value) => done(JSON.stringify(value) === JSON.stringify(longTexts(10))), (error) => done({error}));"
        )
        self.assertTrue(short)
        answer = self.catch_tokens(spend=True)
        self.assertTrue(answer["equal"], answer)
        self.assertGreater(
            len(answer["tokens"]), 2, "the long answer came in slices over the application's scheme"
        )
        for token in answer["tokens"]:
            self.assertIn("failure", self.fetch_through_bridge([token]), "a token is served once")

    def test_a_long_event_arrives_whole_and_before_a_later_short_one(self):
        received = self.driver.execute_async(
            self.LONG_TEXTS
            + "const [count, done] = arguments; const heard = []; let eventId = null;"
            "const handler = window.__shell.registerCallback((event) => {"
            "  heard.push(typeof event.payload === 'string' ? event.payload"
            "      : JSON.stringify(event.payload) === JSON.stringify(longTexts(count)) ? 'long and equal' : 'long but different');"
            "  if (heard.length < 2) return;"
            "  window.__shell.invoke('plugin:event|unlisten', {event: 'test-event', eventId}).then(() => {"
            "    window.__shell.eventListeners.unregister('test-event', eventId); done(heard); }); });"
            "window.__shell.invoke('plugin:event|listen', {event: 'test-event', target: {kind: 'Any'}, handler})"
            "  .then((id) => { eventId = id; return window.__shell.invoke('emit_long_to_main', {count}); })"
            "  .then(() => window.__shell.invoke('emit_to_main', {payload: 'short'}))"
            "  .catch((error) => done({error}));",
            self.LONG,
        )
        self.assertEqual(received, ["long and equal", "short"])

    def test_an_answer_waits_for_a_long_event_the_shell_sent_before_it(self):
        # The shell emits the long event inside the command, so before the command's answer. What the
        # event's handler does after a chain of promise reactions is done before the answer arrives.
        order = self.driver.execute_async(
            "const [count, done] = arguments; const order = []; let eventId = null;"
            "const handler = window.__shell.registerCallback(async () => {"
            "  for (let i = 0; i < 20; i += 1) await null;"
            "  order.push('long event'); });"
            "window.__shell.invoke('plugin:event|listen', {event: 'test-event', target: {kind: 'Any'}, handler})"
            "  .then((id) => { eventId = id; return window.__shell.invoke('emit_long_to_main', {count}); })"
            "  .then(() => { order.push('answer');"
            "    return window.__shell.invoke('plugin:event|unlisten', {event: 'test-event', eventId}); })"
            "  .then(() => { window.__shell.eventListeners.unregister('test-event', eventId); done(order); })"
            "  .catch((error) => done({error}));",
            self.LONG,
        )
        self.assertEqual(order, ["long event", "answer"])

    def test_an_answer_that_repeats_the_last_long_event_is_not_carried_again(self):
        # The page's own script watches the raw answers. Every text must arrive equal; only an answer
        # right after the long event it repeats goes without tokens: one that differs, or that a short
        # event came between, is fetched.
        heard = self.driver.execute_async(
            self.LONG_TEXTS
            + "const [count, done] = arguments; const raw = []; const original = Promise.prototype.then;"
            "Promise.prototype.then = function (fulfilled, rejected) {"
            "  if (typeof fulfilled !== 'function') return original.call(this, fulfilled, rejected);"
            "  return original.call(this, (value) => {"
            "    if (typeof value === 'string' && /^{\"(fetch|repeatsLastEvent)\":/.test(value)) raw.push(value.slice(2, 7));"
            "    return fulfilled(value); }, rejected); };"
            "const same = (value, n) => JSON.stringify(value) === JSON.stringify(longTexts(n));"
            "const outcome = {}; let eventId = null;"
            "const events = []; const handler = window.__shell.registerCallback((event) => {"
            "  events.push(typeof event.payload === 'string' ? event.payload : same(event.payload, count)); });"
            "window.__shell.invoke('plugin:event|listen', {event: 'test-event', target: {kind: 'Any'}, handler})"
            "  .then((id) => { eventId = id; return window.__shell.invoke('emit_long_and_answer_it', {count}); })"
            "  .then((value) => { outcome.repeated = same(value, count);"
            "    return window.__shell.invoke('long_answer', {count: count + 1}); })"
            "  .then((value) => { outcome.different = same(value, count + 1);"
            "    return window.__shell.invoke('emit_long_to_main', {count}); })"
            "  .then(() => window.__shell.invoke('emit_to_main', {payload: 'between'}))"
            "  .then(() => window.__shell.invoke('long_answer', {count}))"
            "  .then((value) => { outcome.later = same(value, count); Promise.prototype.then = original;"
            "    outcome.raw = raw; outcome.events = events; return window.__shell.invoke('plugin:event|unlisten', {event: 'test-event', eventId}); })"
            "  .then(() => { window.__shell.eventListeners.unregister('test-event', eventId); done(outcome); })"
            "  .catch((error) => { Promise.prototype.then = original; done({error}); });",
            self.LONG,
        )
        self.assertEqual(
            heard,
            {
                "events": [True, True, "between"],
                "repeated": True,
                "different": True,
                "later": True,
                "raw": ["repea", "fetch", "fetch"],
            },
        )

    def test_an_answer_repeating_a_long_event_that_did_not_arrive_is_fetched(self):
        # The page's own script breaks the delivery of long events (it splits their tokens), so the
        # event never reaches the page while the shell has sent it as the page's last long event.
        answer = self.driver.execute_async(
            self.LONG_TEXTS
            + "const [count, done] = arguments; const split = String.prototype.split;"
            "String.prototype.split = function (...rest) {"
            "  if (/^[0-9a-f]{64}/.test(this)) throw new Error('no delivery');"
            "  return split.apply(this, rest); };"
            "const handler = window.__shell.registerCallback(() => {}); let eventId = null;"
            "const same = (value) => JSON.stringify(value) === JSON.stringify(longTexts(count));"
            "window.__shell.invoke('plugin:event|listen', {event: 'test-event', target: {kind: 'Any'}, handler})"
            "  .then((id) => { eventId = id; return window.__shell.invoke('emit_long_and_answer_it', {count}); })"
            "  .then((value) => ({equal: same(value)}), (error) => ({error}))"
            "  .then((outcome) => { String.prototype.split = split;"
            "    return window.__shell.invoke('plugin:event|unlisten', {event: 'test-event', eventId})"
            "      .then(() => { window.__shell.eventListeners.unregister('test-event', eventId); done(outcome); }); })"
            "  .catch((error) => { String.prototype.split = split; done({error}); });",
            self.LONG,
        )
        self.assertEqual(answer, {"equal": True})

    def test_an_event_for_a_replaced_document_reaches_no_callback_of_the_next(self):
        self.driver.reload()
        # The listen is held back on the runtime until the window's next document has taken over, as
        # a busy runtime holds it; the next document's first callback is then registered as the
        # first document's was.
        handler = self.driver.execute(
            "const handler = window.__shell.registerCallback(() => {});"
            "window.__shell.invoke('hold_runtime', {ms: 3000}).then(() => {"
            "  window.__shell.invoke('plugin:event|listen', {event: 'test-event', target: {kind: 'Any'}, handler});"
            "  location.reload(); });" + self.driver.MARK_REPLACED + "return handler;"
        )
        self.driver.wait_for_next_document("the next document")
        heard = self.driver.execute_async(
            "const [handler, done] = arguments; const heard = [];"
            "const other = window.__shell.registerCallback((event) => heard.push(['other', event.payload]));"
            "const witness = window.__shell.registerCallback((event) => {"
            "  heard.push(['witness', event.payload]); done({heard, sameNumber: other === handler}); });"
            "window.__shell.invoke('plugin:event|listen', {event: 'test-event', target: {kind: 'Any'}, handler: witness})"
            "  .then(() => window.__shell.invoke('emit_to_main', {payload: 'sent'}))"
            "  .catch((error) => done({error}));",
            handler,
        )
        self.assertEqual(heard["heard"], [["witness", "sent"]], heard)

    def test_unknown_fetch_addresses_are_refused(self):
        for token in ("a" * 64, "", "../index.html", "0" * 63):
            with self.subTest(token=token):
                self.assertIn("error", self.fetch_in_page("app://localhost/fetch/" + token))
                self.assertIn("failure", self.fetch_through_bridge([token]))

    def test_a_token_is_refused_to_another_window_and_forgotten_with_its_page(self):
        self.addCleanup(self.driver.switch_to_page_titled, "Pelmoranth test page")
        tokens = self.catch_tokens(spend=False)["tokens"]
        self.assertGreater(len(tokens), 2)
        self.assertTrue(self.driver.switch_to_page_titled("Pelmoranth Reminder"))
        self.assertIn(
            "failure",
            self.fetch_through_bridge(tokens[:1]),
            "another window's page may not fetch it",
        )
        self.driver.switch_to_page_titled("Pelmoranth test page")
        self.assertGreater(
            self.fetch_through_bridge(tokens[:1]).get("answer", 0),
            0,
            "the page it was made for may",
        )

        self.driver.reload()
        self.assertIn(
            "failure",
            self.fetch_through_bridge(tokens[1:2]),
            "the next document of the window may not",
        )
        self.assertTrue(
            self.driver.invoke("echo_on_main")["ok"], "the new document's bridge answers"
        )

    def test_a_token_is_served_to_no_frame_nor_page_script_and_left_for_the_bridge(self):
        tokens = self.catch_tokens(spend=False)["tokens"]
        self.assertGreater(len(tokens), 2)
        addresses = ["app://localhost/fetch/" + token for token in tokens]
        for kind in ("about:blank", "sandboxed"):
            with self.subTest(frame=kind):
                fetched = self.in_frame(
                    self.FRAMES[kind],
                    lambda: [self.fetch_in_page(address) for address in addresses],
                )
                for each in fetched:
                    self.assertIn("error", each, "a frame may not fetch it")
        self.assertIn(
            "error", self.fetch_in_page(addresses[0]), "the page's own script may not fetch it"
        )
        self.assertTrue(
            self.release_long_answer().get("equal"), "the page's bridge still fetches every slice"
        )

    def test_reminder_page_emits_only_its_events_and_the_backend_hears_them(self):
        self.addCleanup(self.driver.switch_to_page_titled, "Pelmoranth test page")
        self.driver.switch_to_page_titled("Pelmoranth Reminder")
        self.assertEqual(
            self.driver.invoke(
                "plugin:event|emit",
                {"event": "reminder-panel-hidden", "payload": {"reminderId": "r-1"}},
            ),
            {"ok": True, "value": None},
        )
        self.assertEqual(
            self.driver.invoke("plugin:event|emit", {"event": "dashboard-changed", "payload": 1}),
            {
                "ok": False,
                "error": 'the window "reminder" may not emit the event "dashboard-changed"',
            },
        )
        self.assertFalse(self.driver.invoke("get_dashboard_snapshot")["ok"])
        self.driver.switch_to_page_titled("Pelmoranth test page")
        self.assertIn('{"reminderId":"r-1"}', self.driver.invoke("heard_events")["value"])

    def test_the_reminder_page_emits_no_payload_beyond_what_it_sends_in_use(self):
        self.addCleanup(self.driver.switch_to_page_titled, "Pelmoranth test page")
        self.driver.switch_to_page_titled("Pelmoranth Reminder")
        emit = "window.__shell.invoke('plugin:event|emit', {event: arguments[0], payload: arguments[1]})"
        cases = [
            ("application-warning", "a" * 4094, None),
            (
                "application-warning",
                "a" * 4095,
                'the payload of the event "application-warning" is longer than 4096 bytes as JSON',
            ),
            (
                "reminder-panel-hidden",
                {"reminderId": "r" * 300},
                'the payload of the event "reminder-panel-hidden" is longer than 256 bytes as JSON',
            ),
        ]
        for event, payload, refusal in cases:
            with self.subTest(event=event, length=len(json.dumps(payload))):
                answer = self.driver.execute_async(
                    "const done = arguments[2];"
                    + emit
                    + ".then(() => done(null), (error) => done(error));",
                    event,
                    payload,
                )
                self.assertEqual(answer, refusal)

    def test_no_page_opens_a_dialog(self):
        self.addCleanup(self.driver.switch_to_page_titled, "Pelmoranth test page")
        for title in ("Pelmoranth test page", "Pelmoranth Reminder"):
            with self.subTest(page=title):
                self.driver.switch_to_page_titled(title)
                answered = self.driver.execute(
                    "const start = performance.now();"
                    "const answers = [alert('a'), confirm('b'), prompt('c'), prompt('d', 'default')];"
                    "return {answers, ms: performance.now() - start};"
                )
                self.assertEqual(answered["answers"], [None, False, None, None])
                self.assertLess(answered["ms"], 1000, "each dialog closed at once")

    def test_a_later_window_loads_its_page_once_the_first_page_has_loaded(self):
        self.addCleanup(self.driver.switch_to_page_titled, "Pelmoranth test page")
        self.driver.switch_to_page_titled("Pelmoranth test page")
        main_started, main_load_event = self.driver.execute(
            f"return [{PAGE_START_ON_THE_WALL_CLOCK}, performance.getEntriesByType('navigation')[0].loadEventStart];"
        )
        # The reminder window was created hidden at start-up, right after the main window.
        wait_for(
            lambda: self.driver.switch_to_page_titled("Pelmoranth Reminder"), "the reminder page"
        )
        reminder_started = self.driver.execute(f"return {PAGE_START_ON_THE_WALL_CLOCK};")
        # The reminder page starts as the main page's load event is sent, and WebKit's stamps of the
        # two can cross by a few milliseconds; a page that did not wait would start with the main
        # page, hundreds of milliseconds before its load event, so half the main page's load tells
        # them apart on a quiet machine and a busy one alike.
        self.assertGreaterEqual(
            reminder_started - main_started,
            main_load_event / 2,
            "the hidden window's page started while the first page was loading",
        )
        self.assertIsNone(
            find_window(REMINDER_TITLE, visible_only=True), "it loaded without being shown"
        )

    def test_a_recreated_reminder_window_still_reaches_the_backend_listener(self):
        self.addCleanup(self.driver.switch_to_page_titled, "Pelmoranth test page")
        launch = lambda *arguments: subprocess.run(
            [HARNESS, *arguments], capture_output=True, timeout=20
        )
        launch("harness:reminder-small")
        panel = wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True), "the reminder panel"
        )
        request_close(panel)
        wait_for(lambda: find_window(REMINDER_TITLE) is None, "the reminder window to close")
        launch("harness:reminder-small")
        wait_for(lambda: find_window(REMINDER_TITLE, visible_only=True), "a new reminder panel")
        wait_for(
            lambda: self.driver.switch_to_page_titled("Pelmoranth Reminder"),
            "the new reminder page",
        )
        self.assertTrue(
            self.driver.invoke(
                "plugin:event|emit",
                {"event": "reminder-panel-hidden", "payload": {"reminderId": "r-2"}},
            )["ok"]
        )
        self.driver.switch_to_page_titled("Pelmoranth test page")
        self.assertIn('{"reminderId":"r-2"}', self.driver.invoke("heard_events")["value"])

    def test_navigation_away_from_the_application_is_refused(self):
        href = self.driver.execute_async(
            "const done = arguments[0];"
            "location.href = 'https://example.invalid/';"
            "setTimeout(() => done(location.href), 500);"
        )
        self.assertTrue(href.startswith("app://localhost/"), href)

    def test_navigation_to_an_address_the_pages_lack_is_refused(self):
        href = self.driver.execute_async(
            "const done = arguments[0];"
            "location.href = 'app://localhost/nope.html';"
            "setTimeout(() => done(location.href), 500);"
        )
        self.assertFalse(href.endswith("nope.html"), href)
        self.assertTrue(self.driver.invoke("echo_on_main")["ok"])

    FRAMES = {
        "about:blank": "",
        "srcdoc": "srcdoc='<p>inner</p>'",
        "same scheme": "src='app://localhost/index.html'",
        "sandboxed": "sandbox='allow-scripts' src='app://localhost/index.html'",
    }

    def in_frame(self, attributes, work):
        """Runs `work` with a new frame of `attributes` in the current page as the current document, then
        removes the frame; answers what `work` gave."""
        self.driver.execute_async(
            "const done = arguments[1]; const holder = document.createElement('div');"
            "holder.id = 'frame-holder'; holder.innerHTML = `<iframe ${arguments[0]}></iframe>`;"
            "document.body.append(holder); setTimeout(done, 500);",
            attributes,
        )
        self.driver.command("POST", "/frame", {"id": 0})
        try:
            return work()
        finally:
            self.driver.command("POST", "/frame", {"id": None})
            self.driver.execute("document.getElementById('frame-holder').remove();")

    # A call made past `window.__shell` on a document's channel; answers whether the bridge's world took it.
    FORGED_CALL = (
        "return !document.dispatchEvent(new InputEvent('pelmoranth-bridge-call', {cancelable: true,"
        "    inputType: '800000000000 echo_on_runtime', data: '{\"text\":\"x\"}'}));"
    )
    REACHES_THE_HANDLER = (
        "return typeof window.webkit?.messageHandlers?.shell?.postMessage === 'function';"
    )

    def test_no_page_nor_frame_reaches_the_message_handler_and_frames_have_no_bridge(self):
        self.assertFalse(
            self.driver.execute(self.REACHES_THE_HANDLER),
            "the page's own scripts cannot post to it",
        )
        self.assertTrue(
            self.driver.execute(self.FORGED_CALL),
            "the top document's bridge takes its page's requests",
        )
        for kind, attributes in self.FRAMES.items():
            with self.subTest(frame=kind):
                state = self.in_frame(
                    attributes,
                    lambda: self.driver.execute(
                        "return {handler: (() => {"
                        + self.REACHES_THE_HANDLER
                        + "})(), bridge: typeof window.__shell,"
                        " taken: (() => {" + self.FORGED_CALL + "})()};"
                    ),
                )
                self.assertEqual(state, {"handler": False, "bridge": "undefined", "taken": False})
                self.assertTrue(
                    self.driver.invoke("echo_on_runtime", {"text": "top"})["ok"],
                    "the top frame's bridge still answers",
                )

    def test_requests_made_past_the_page_script_are_checked_in_the_bridge_world(self):
        name = {"failure": "a command name must be text of 1 to 128 characters"}
        cap = 4 * 8 * 1024 * 1024 + 64 * 1024
        cases = [
            ("", "'{}'", name),
            ("x" * 129, "'{}'", name),
            ("echo_on_main\ud800", "'{}'", name),
            (
                "echo_on_runtime",
                f"'x'.repeat({cap + 1})",
                {
                    "failure": f"the arguments of echo_on_runtime cannot be sent: they are longer than {cap} characters as JSON"
                },
            ),
            (
                "echo_on_runtime",
                '\'{"text":"a\\udc00b"}\'',
                {
                    "failure": "the arguments of echo_on_runtime cannot be sent: they hold text that is not valid Unicode"
                },
            ),
            # Only text crosses: an object arrives as its text.
            (
                "echo_on_runtime",
                "({text: 'x'})",
                {"answer": '{"ok":false,"error":"the arguments of echo_on_runtime are not JSON"}'},
            ),
            (
                "echo_on_runtime",
                "'['.repeat(30000) + ']'.repeat(30000)",
                {
                    "answer": '{"ok":false,"error":"the arguments of echo_on_runtime nest deeper than 128 levels"}'
                },
            ),
            (
                "needs_a_grant",
                "'{}'",
                {
                    "answer": '{"ok":false,"error":"needs_a_grant not allowed: the window \\"main\\" holds no permission for it"}'
                },
            ),
        ]
        for command, body, expected in cases:
            with self.subTest(command=command[:20], body=body[:40]):
                self.assertEqual(self.ask_the_bridge_world("call", command, body), expected)
        self.assertNotIn("needs_a_grant ran", self.driver.invoke("heard_events")["value"])

    def settle_at_once(self, call):
        """Runs `call` (a script expression giving a promise) and answers how it settled within 2 s."""
        return self.driver.execute_async(
            "const done = arguments[0];"
            "const nest = (levels) => { let value = {}; for (let i = 1; i < levels; i += 1) value = {a: value};"
            "  return value; };"
            "const cycle = {}; cycle.self = cycle;"
            "Promise.race([("
            + call
            + ").then((value) => ({ok: true, value}), (error) => ({ok: false, error})),"
            "  new Promise((resolve) => setTimeout(() => resolve('pending'), 2000))]).then(done);"
        )

    def settle_within(self, call, seconds=120):
        """Runs `call` (a script expression giving a promise) and answers how it settled."""
        self.driver.command("POST", "/timeouts", {"script": seconds * 1000})
        try:
            return self.driver.command(
                "POST",
                "/execute/async",
                {
                    "script": "const done = arguments[0];"
                    "("
                    + call
                    + ").then((value) => done({ok: true, value}), (error) => done({ok: false, error}));",
                    "args": [],
                },
                timeout=seconds + 20,
            )
        finally:
            self.driver.command("POST", "/timeouts", {"script": 30000})

    def test_calls_settle_after_the_page_opens_its_document_again(self):
        # document.open() strips the document of its listeners and starts its bridge scripts again;
        # a call in flight then, and every later one, must still settle.
        self.addCleanup(self.driver.reload)
        outcome = self.driver.execute_async(
            "const done = arguments[0];"
            "const settled = (call) => Promise.race([call.then((value) => ({ok: true, value}),"
            "    (error) => ({ok: false, error})),"
            "  new Promise((resolve) => setTimeout(() => resolve('pending'), 5000))]);"
            "const inFlight = settled(window.__shell.invoke('answer_later', {ms: 500}));"
            "document.open(); document.write('<p>written</p>'); document.close();"
            "const later = settled(window.__shell.invoke('echo_on_runtime', {text: 'after'}));"
            "Promise.all([inFlight, later]).then(([first, second]) =>"
            "  done({inFlight: first, later: second.ok ? second.value.arguments : second}));"
        )
        self.assertEqual(
            outcome,
            {"inFlight": {"ok": True, "value": "late"}, "later": {"text": "after"}},
        )

    def test_markup_named_like_the_channel_functions_silences_no_answer(self):
        self.addCleanup(self.driver.execute, "document.getElementById('named-holder')?.remove();")
        for tag in ("img", "form", "embed", "iframe", "object"):
            with self.subTest(tag=tag):
                shadowed = self.driver.execute(
                    "const holder = document.createElement('div'); holder.id = 'named-holder';"
                    "holder.innerHTML = `<${arguments[0]} name='dispatchEvent'></${arguments[0]}>`;"
                    "document.body.append(holder); return typeof document.dispatchEvent;",
                    tag,
                )
                self.assertNotEqual(shadowed, "function", "the element shadows the document's own")
                answer = self.settle_at_once(
                    "window.__shell.invoke('echo_on_runtime', {text: 'named'})"
                )
                self.assertNotEqual(answer, "pending", "the call settled")
                self.assertTrue(answer["ok"], answer)
                self.driver.execute("document.getElementById('named-holder').remove();")

    def test_calls_the_bridge_cannot_send_reject_at_once(self):
        name = {"ok": False, "error": "a command name must be text of 1 to 128 characters"}
        cases = [
            ("window.__shell.invoke(Symbol())", name),
            ("window.__shell.invoke(() => 'x')", name),
            ("window.__shell.invoke('x'.repeat(129))", name),
            (
                "window.__shell.invoke('echo_on_runtime', {text: 'x', f: () => 1})",
                "the arguments of echo_on_runtime cannot be sent: they hold a function",
            ),
            (
                "window.__shell.invoke('echo_on_runtime', {text: 'x', s: [Symbol()]})",
                "the arguments of echo_on_runtime cannot be sent: they hold a symbol",
            ),
            (
                "window.__shell.invoke('echo_on_runtime', {text: 'x', n: 1n})",
                "the arguments of echo_on_runtime cannot be sent: they hold a bigint",
            ),
            (
                "window.__shell.invoke('echo_on_runtime', {text: 'x', cycle})",
                "the arguments of echo_on_runtime cannot be sent: they nest deeper than 128 levels",
            ),
            (
                "window.__shell.invoke('plugin:event|listen', {event: 'test-event', handler: 7.5})",
                "listening needs the number of a registered callback",
            ),
            # JSON writes a lone surrogate as an escape that names no character.
            ("window.__shell.invoke('echo_on_main\\ud800')", name),
            (
                "window.__shell.invoke('echo_on_runtime', {text: 'a\\udc00b'})",
                "the arguments of echo_on_runtime cannot be sent: they hold text that is not valid Unicode",
            ),
            (
                "window.__shell.invoke('echo_on_runtime', {text: 'x', list: [{'\\ud800': 1}]})",
                "the arguments of echo_on_runtime cannot be sent: they hold text that is not valid Unicode",
            ),
        ]
        for call, expected in cases:
            with self.subTest(call=call):
                answer = self.settle_at_once(call)
                if isinstance(expected, str):
                    expected = {"ok": False, "error": expected}
                self.assertEqual(answer, expected)

    def test_an_answer_the_page_cannot_read_settles_its_call_with_why(self):
        # The answer is forged in the page's own world, in place of the bridge world's: the call
        # must settle rather than wait for ever.
        unreadable = "the answer of echo_on_runtime could not be read ("
        for forged, reason in (
            ("not json", "SyntaxError: "),
            ("null", "it is not a JSON object)"),
            ('"text"', "it is not a JSON object)"),
        ):
            with self.subTest(forged=forged):
                answer = self.settle_at_once(
                    "(() => { const forge = (event) => {"
                    "  removeEventListener('pelmoranth-bridge-call', forge, true);"
                    "  event.stopImmediatePropagation(); event.preventDefault();"
                    "  const number = event.inputType.split(' ')[0];"
                    "  setTimeout(() => document.dispatchEvent(new InputEvent("
                    f"    'pelmoranth-bridge-answer', {{inputType: number, data: {json.dumps(forged)}}})));"
                    "};"
                    "addEventListener('pelmoranth-bridge-call', forge, true);"
                    "return window.__shell.invoke('echo_on_runtime', {text: 'x'}); })()"
                )
                self.assertNotEqual(answer, "pending", "the call settled")
                self.assertFalse(answer["ok"], answer)
                self.assertTrue(answer["error"].startswith(unreadable + reason), answer)
        self.assertTrue(self.driver.invoke("echo_on_runtime", {"text": "after"})["ok"])

    def test_long_arguments_arrive_whole(self):
        # Long texts are read a slice at a time: surrogate pairs after a prefix of either parity put
        # a pair across every slice boundary whatever the slice's length.
        for prefix in ("", "a"):
            with self.subTest(prefix=prefix):
                answer = self.driver.execute_async(
                    "const [prefix, done] = arguments;"
                    "const text = prefix + 'e\\u00e9\\u20ac' + '\\ud83d\\ude00'.repeat(1200000);"
                    "window.__shell.invoke('echo_on_runtime', {text}).then("
                    "  (value) => done({same: value.arguments.text === text, length: text.length}),"
                    "  (error) => done({error}));",
                    prefix,
                )
                self.assertEqual(answer, {"same": True, "length": len(prefix) + 3 + 2 * 1200000})

    def test_a_granted_call_of_the_largest_reference_is_answered(self):
        answer = self.settle_within(
            "window.__shell.invoke('count_arguments', {text: 'x', reference: new Array(8 * 1024 * 1024).fill(255)})"
        )
        self.assertEqual(answer, {"ok": True, "value": 8 * 1024 * 1024})

    def test_arguments_at_the_cap_are_answered_and_one_more_character_is_refused(self):
        cap = 4 * 8 * 1024 * 1024 + 64 * 1024
        # {"text":"..."} is 11 characters around the text.
        call = "window.__shell.invoke('count_arguments', {{text: 'x'.repeat({})}})"
        self.assertEqual(self.settle_within(call.format(cap - 11)), {"ok": True, "value": 0})
        self.assertEqual(
            self.settle_within(call.format(cap - 10)),
            {
                "ok": False,
                "error": f"the arguments of count_arguments cannot be sent: they are longer than {cap} "
                "characters as JSON",
            },
        )

    def test_deep_nesting_rejects_without_stopping_the_page(self):
        self.driver.execute("window.survivor = 'still here';")
        deep = {
            "ok": False,
            "error": "the arguments of echo_on_runtime cannot be sent: they nest deeper than 128 "
            "levels",
        }
        for levels, expected in ((128, True), (129, deep), (30000, deep), (40000, deep)):
            with self.subTest(levels=levels):
                # The arguments object is the first level.
                answer = self.settle_at_once(
                    f"window.__shell.invoke('echo_on_runtime', {{text: 'x', n: nest({levels - 1})}})"
                )
                if expected is True:
                    self.assertTrue(answer["ok"], answer)
                else:
                    self.assertEqual(answer, expected)
        self.assertEqual(
            self.driver.execute("return window.survivor;"),
            "still here",
            "the page was not reloaded",
        )

    def test_a_page_holds_a_bounded_number_of_listeners(self):
        answer = self.driver.execute_async(
            "const done = arguments[0]; const handler = window.__shell.registerCallback(() => {});"
            "const listen = () => window.__shell.invoke('plugin:event|listen', {event: 'test-event', handler});"
            "(async () => { const ids = [];"
            "  for (let i = 0; i < 1024; i += 1) ids.push(await listen());"
            "  const over = await listen().then(() => 'accepted', (error) => error);"
            "  await window.__shell.invoke('plugin:event|unlisten', {event: 'test-event', eventId: ids.pop()});"
            "  ids.push(await listen());"
            "  for (const eventId of ids) await window.__shell.invoke('plugin:event|unlisten',"
            "      {event: 'test-event', eventId});"
            "  done(over); })().catch((error) => done({error}));"
        )
        self.assertEqual(answer, "a page may listen with at most 1024 handlers at once")

    def test_a_big_refused_call_leaves_the_main_thread_free(self):
        # What a second launch costs with nothing else going on: starting a process is not the shell's wait.
        self.quiet_launch = second_launch_seconds(HARNESS)
        self.driver.execute(
            "const args = {}; for (let i = 0; i < 1500000; i += 1) args['k' + i] = i;"
            "let start = performance.now(); JSON.stringify(args);"
            "const encodeMs = performance.now() - start;"
            "start = performance.now();"
            "window.bigCall = window.__shell.invoke('needs_a_grant', args).then(() => 'accepted',"
            "    (error) => ({error, ms: performance.now() - start, encodeMs}));"
        )
        launched = second_launch_seconds(HARNESS)
        # WebKit's own transfer of the message holds the main thread for up to a second under load;
        # reading 2 million keys there held it for 25 s.
        self.assertLess(
            launched,
            self.quiet_launch + 5.0,
            "a second launch is answered while the big call is handled",
        )
        answer = self.driver.execute_async("window.bigCall.then(arguments[0]);")
        self.assertEqual(
            answer["error"],
            'needs_a_grant not allowed: the window "main" holds no permission for it',
        )
        # Encoding the call and WebKit's transfer scale with the machine's load, so the bound does too:
        # under load the refusal takes about four times the encoding, while reading the keys
        # before refusing took tens of seconds more.
        self.assertLess(
            answer["ms"],
            10 * answer["encodeMs"] + 2000,
            "the refusal does not wait for the arguments to be read",
        )


class LateAnswers(unittest.TestCase):
    """Calls answered after the page has sent nothing for longer than WebKit keeps the script context
    it reads the shell's messages in: it lets that context go after ten quiet seconds."""

    HOLD_SECONDS = 13
    QUIET_SECONDS = 12

    def assert_answered(self, driver, text):
        answer = driver.invoke("echo_on_runtime", {"text": text})
        self.assertEqual(answer["value"]["arguments"], {"text": text}, answer)

    def test_a_call_answered_after_a_quiet_spell_gets_its_answer_and_the_program_goes_on(self):
        # A late answer did not always end in a crash, and mostly in a program's first one: a few
        # programs in a row show it.
        for _ in range(3):
            driver = WebDriver(HARNESS)
            try:
                driver.wait_until_loaded()
                driver.command("POST", "/timeouts", {"script": (self.HOLD_SECONDS + 30) * 1000})
                self.assert_answered(driver, "a")
                # Awaited in one script, so that the page sends nothing while the call is held.
                held = driver.execute_async(
                    "const done = arguments[1];"
                    "window.__shell.invoke('answer_later', {ms: arguments[0]})"
                    ".then((value) => done({ok: true, value}), (error) => done({ok: false, error}));",
                    self.HOLD_SECONDS * 1000,
                )
                self.assertEqual(held, {"ok": True, "value": "late"})
                for _ in range(3):
                    self.assert_answered(driver, "b")
                # WebKit lets the context it made for that answer go once it has been quiet again.
                time.sleep(self.QUIET_SECONDS)
                self.assert_answered(driver, "c")
                refused = driver.invoke("no_such_command", {})
                self.assertEqual(
                    refused, {"ok": False, "error": "command no_such_command not found"}
                )
            finally:
                driver.close()


class ParkedCalls(unittest.TestCase):
    """A call left waiting in a service the shell owns when the program ends."""

    def test_the_shell_and_its_services_go_at_exit_past_a_call_still_waiting(self):
        with tempfile.TemporaryDirectory() as folder:
            survivors = os.path.join(folder, "survivors")
            driver = WebDriver(HARNESS, ("--automation", f"--survivors-file={survivors}"))
            driver.wait_until_loaded()
            driver.execute("window.__shell.invoke('wait_in_a_service');")
            wait_for(
                lambda: driver.invoke("calls_waiting_in_a_service")["value"] == 1,
                "the call to wait in the service",
            )
            quit_harness_under_webdriver(HARNESS, driver)
            report = wait_for(
                lambda: os.path.exists(survivors) and open(survivors, encoding="utf-8").read(),
                "the harness to report what outlived its shell",
            )
            self.assertEqual(report, "services alive after the event loop: none\n")


if __name__ == "__main__":
    unittest.main()
