"""What the GUI tests and benchmarks share: waiting for conditions with a deadline, the X11 tools, a
small W3C WebDriver client for WebKitWebDriver, and the files a user's data folder and a draft
ticket hold. Runs inside run-gui-test (private Xvfb and session bus)."""

import ctypes
import json
import os
import select
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
import uuid


def wait_for(condition, what, timeout=20.0, interval=0.05):
    """Polls `condition` until it gives a true value, which it returns; fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class WebDriverError(AssertionError):
    """A WebDriver command the server answered with an error; `error` is WebDriver's error code."""

    def __init__(self, method, path, error, body):
        super().__init__(f"WebDriver {method} {path}: {body}")
        self.error = error


def xdotool(*arguments):
    result = subprocess.run(["xdotool", *arguments], capture_output=True, text=True, timeout=10)
    return result.stdout.split() if result.returncode == 0 else []


def find_window(title, visible_only=False):
    """The X window id of the toplevel whose title is exactly `title`, or None."""
    options = ["--onlyvisible"] if visible_only else []
    found = xdotool("search", *options, "--name", f"^{title}$")
    return int(found[0]) if found else None


def window_geometry(window):
    """(x, y, width, height) of a window relative to the root window."""
    fields = dict(
        line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", str(window))
    )
    return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])


def window_properties(window, *names):
    """What xprop says of the named properties of a window, as one text."""
    result = subprocess.run(
        ["xprop", "-id", str(window), *names], capture_output=True, text=True, timeout=10
    )
    return result.stdout


def focused_window():
    found = xdotool("getwindowfocus", "-f")
    return int(found[0]) if found else None


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(window):
    """Asks a window to close the way a window manager's close button does (WM_DELETE_WINDOW)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [
        ctypes.c_void_p,
        ctypes.c_ulong,
        ctypes.c_int,
        ctypes.c_long,
        ctypes.c_void_p,
    ]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("the X display cannot be opened")
    event = _Event()
    event.client.type = 33  # ClientMessage
    event.client.window = window
    event.client.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def _bus_call(method, argument):
    """What the session bus's own `method` answers for `argument`, as gdbus prints it, or None."""
    result = subprocess.run(
        [
            "gdbus",
            "call",
            "--session",
            "--dest",
            "org.freedesktop.DBus",
            "--object-path",
            "/",
            "--method",
            f"org.freedesktop.DBus.{method}",
            argument,
        ],
        capture_output=True,
        text=True,
        timeout=10,
    )
    return result.stdout.strip() if result.returncode == 0 else None


def bus_name_owner(name):
    """The unique connection name that owns `name` on the session bus, or None."""
    answer = _bus_call("GetNameOwner", name)
    return answer.strip("(),'") if answer is not None else None


def bus_name_owner_pid(name):
    """The process id of the connection that owns `name` on the session bus, or None."""
    owner = bus_name_owner(name)
    answer = _bus_call("GetConnectionUnixProcessID", owner) if owner is not None else None
    return int(answer.strip("(),").split()[-1]) if answer is not None else None


def bus_name_has_owner(name):
    """Whether a name is owned on the session bus (the running instance owns its identifier)."""
    return bus_name_owner(name) is not None


def screen_size():
    width, height = xdotool("getdisplaygeometry")
    return int(width), int(height)


# WebDriver names an element by a reference under this key; special keys are code points of its
# key table. (WebKitWebDriver garbles the keys that follow a Ctrl chord: erase with Backspace.)
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"
BACKSPACE_KEY = "\ue003"
TAB_KEY = "\ue004"


def child_processes(pid):
    """The process ids of the children of `pid`."""
    children = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children", encoding="ascii") as listed:
                children.extend(int(child) for child in listed.read().split())
        except FileNotFoundError:
            pass  # the thread ended meanwhile
    return children


def process_name(pid):
    """The name of a process, or of a thread given as "<pid>/task/<tid>"; None once it has ended."""
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as comm:
            return comm.read().strip()
    except FileNotFoundError:
        return None


def web_processes(pid):
    """The process ids of WebKit's web processes that the program `pid` runs."""
    return [child for child in child_processes(pid) if process_name(child) == "WebKitWebProces"]


def process_handle(pid):
    """A handle that names the process `pid` and no other, even after it ends (a bare process id
    is the system's to give away again once its process is reaped); None if it has already ended.
    The caller closes it."""
    try:
        return os.pidfd_open(pid)
    except ProcessLookupError:
        return None


def signal_process(handle, signum):
    """Sends `signum` to the process behind `handle`; one that has ended is left as it is."""
    try:
        signal.pidfd_send_signal(handle, signum)
    except ProcessLookupError:
        pass


def end_process(handle, grace=5.0):
    """Gives the process behind `handle` `grace` seconds to end, then kills it; closes the handle."""
    try:
        ended, _, _ = select.select([handle], [], [], grace)
        if not ended:
            signal_process(handle, signal.SIGKILL)
    finally:
        os.close(handle)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WebDriver:
    """One WebKitWebDriver server and one session on `binary` started with --automation, or, given a
    `target` ("address:port"), on a program already running that takes automation there."""

    def __init__(self, binary=None, arguments=("--automation",), target=None):
        self.port = free_port()
        attach = [f"--target={target}"] if target else []
        self.server = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}", *attach],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        self.base = f"http://127.0.0.1:{self.port}"
        wait_for(self._server_ready, "WebKitWebDriver to listen")
        options = {} if target else {"binary": binary, "args": list(arguments)}
        capabilities = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}}
        # A loaded machine may take long to start the first web process.
        self.session = self._call("POST", "/session", capabilities, timeout=120)["sessionId"]

    def wait_until_loaded(self, what="the page to load", timeout=20.0):
        """Waits until the current window's page has loaded; it may still be on its way in. Until
        a window's page commits (a hidden window waits for the first page to load), it holds
        WebKit's empty document, which reads "complete" too."""
        self.wait_across_navigation(
            "return location.protocol === 'app:' && document.readyState === 'complete'",
            what,
            timeout,
        )

    def execute_across_navigation(self, script, *arguments):
        """Runs `script` in the current window's document; answers None where that document was
        unloading under it (the next one has not taken over yet)."""
        try:
            return self.execute(script, *arguments)
        except WebDriverError as failure:
            if failure.error == "no such frame":
                return None
            raise

    def wait_across_navigation(self, script, what, timeout=20.0):
        """Waits until `script` answers a true value, which it returns, in whatever document the
        current window holds by then: a navigation under way makes each poll "not yet", never a
        failure."""
        return wait_for(lambda: self.execute_across_navigation(script), what, timeout=timeout)

    # A document reads "complete" until it goes: this mark, set on it before it is replaced, tells
    # it from the next one.
    MARK_REPLACED = "window.__replacedDocument = true;"

    def reload(self):
        """Loads the current window's page again and waits until its next document has loaded."""
        self.execute(self.MARK_REPLACED + "location.reload();")
        self.wait_for_next_document("the page to load again")

    def wait_for_next_document(self, what):
        """Waits until a document without MARK_REPLACED has loaded in the current window."""
        self.wait_across_navigation(
            "return window.__replacedDocument === undefined && document.readyState === 'complete'",
            what,
        )

    def _server_ready(self):
        try:
            self._call("GET", "/status", timeout=2)
            return True
        except (OSError, urllib.error.URLError):
            return False

    def _call(self, method, path, body=None, timeout=30):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(
            self.base + path, data=data, method=method, headers={"Content-Type": "application/json"}
        )
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.load(answer)["value"]
        except urllib.error.HTTPError as failure:
            body = failure.read().decode()
            try:
                error = json.loads(body)["value"]["error"]
            except (ValueError, KeyError, TypeError):
                error = None
            raise WebDriverError(method, path, error, body) from None

    def command(self, method, path, body=None, timeout=30):
        return self._call(method, f"/session/{self.session}{path}", body, timeout)

    def execute(self, script, *arguments):
        return self.command("POST", "/execute/sync", {"script": script, "args": list(arguments)})

    def execute_async(self, script, *arguments):
        """Runs `script` with a callback as its last argument and returns what it was called with."""
        return self.command("POST", "/execute/async", {"script": script, "args": list(arguments)})

    def invoke(self, command, arguments=None):
        """Calls window.__shell.invoke in the current page; answers {"ok": ..., "value"|"error": ...}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__shell.invoke(arguments[0], arguments[1])"
            ".then((value) => done({ok: true, value}), (error) => done({ok: false, error}));",
            command,
            arguments if arguments is not None else {},
        )

    def switch_to_window(self, handle):
        self.command("POST", "/window", {"handle": handle})

    def switch_to_page_titled(self, title):
        """Makes the loaded page titled `title` the current one and answers its window handle; None
        when no such page has loaded (the current page is then any of them). A page on its way in
        has not loaded yet."""
        loaded_title = "return document.readyState === 'complete' && document.title"
        for handle in self.command("GET", "/window/handles"):
            self.switch_to_window(handle)
            if self.execute_across_navigation(loaded_title) == title:
                return handle
        return None

    def on_page(self, handle, action):
        """Answers `action(self)` run on the page `handle`; the session then returns to the page it
        was on."""
        current = self.command("GET", "/window")
        self.switch_to_window(handle)
        try:
            return action(self)
        finally:
            self.switch_to_window(current)

    def find_page(self, title, what):
        """The handle of the page titled `title` once it has loaded (`what` names it in a timeout);
        the session stays on the page it was on."""
        current = self.command("GET", "/window")
        try:
            return wait_for(lambda: self.switch_to_page_titled(title), what)
        finally:
            self.switch_to_window(current)

    def element(self, xpath):
        """The WebDriver reference of the first element `xpath` selects in the current page, or None."""
        found = self.command("POST", "/elements", {"using": "xpath", "value": xpath})
        return found[0][ELEMENT_KEY] if found else None

    def _usable_element(self, xpath):
        element = self.element(xpath)
        return element if element and self.command("GET", f"/element/{element}/enabled") else None

    def click(self, xpath):
        """Clicks the element `xpath` selects as a pointer does, once it is there and enabled."""
        element = wait_for(lambda: self._usable_element(xpath), f"{xpath} to be there and enabled")
        self.command("POST", f"/element/{element}/click", {})

    def type_keys(self, xpath, keys):
        """Sends key strokes to the element `xpath` selects (WebDriver key codes for special keys)."""
        element = wait_for(lambda: self._usable_element(xpath), f"{xpath} to be there and enabled")
        self.command("POST", f"/element/{element}/value", {"text": keys})

    @staticmethod
    def node(xpath):
        """A script expression for the first element `xpath` selects (null when there is none)."""
        return (
            f"document.evaluate({json.dumps(xpath)}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null)"
            ".singleNodeValue"
        )

    def text(self, xpath):
        """The trimmed text of the first element `xpath` selects, or None."""
        return self.execute(
            f"const node = {self.node(xpath)}; return node && node.textContent.trim();"
        )

    def attribute(self, xpath, name):
        return self.execute(f"return {self.node(xpath)}?.getAttribute({json.dumps(name)});")

    def record_failures(self):
        """Keeps the current page's uncaught errors, rejected promises and console errors from now on."""
        self.execute(
            "window.__failures = [];"
            "addEventListener('error', (event) => window.__failures.push(event.message));"
            "addEventListener('unhandledrejection', (event) => window.__failures.push(String(event.reason)));"
            "const report = console.error;"
            "console.error = (...parts) => { window.__failures.push(parts.join(' ')); report(...parts); };"
        )

    def failures(self):
        """What the page reported since record_failures."""
        return self.execute("return window.__failures")

    def close(self):
        # Ending the session ends the browser; its answer may already say that the window is gone.
        # It does not always end it (a tray program may only hide its window), and a program left
        # running would take the next test's launch over as its second instance: so it is ended here.
        browsers = [
            handle
            for handle in map(process_handle, child_processes(self.server.pid))
            if handle is not None
        ]
        try:
            self._call("DELETE", f"/session/{self.session}", timeout=10)
        except AssertionError:
            pass
        finally:
            self.server.terminate()
            self.server.wait(timeout=10)
            for handle in browsers:
                end_process(handle)


# What keeps the page within its window: no part of it wider than the window, every control inside
# it, and every text of a button on one line.
LAYOUT_FAULTS = """
const width = document.documentElement.clientWidth;
const faults = [];
if (document.documentElement.scrollWidth > width)
  faults.push(`the page is ${document.documentElement.scrollWidth} px wide in ${width} px`);
for (const control of document.querySelectorAll('button, select, input[type=checkbox]')) {
  if (control.getClientRects().length === 0) continue;
  const name = control.getAttribute('aria-label') || control.textContent.trim();
  const box = control.getBoundingClientRect();
  if (box.left < 0 || box.right > width)
    faults.push(`"${name}" spans ${Math.round(box.left)} to ${Math.round(box.right)} px`);
  const texts = document.createTreeWalker(control, NodeFilter.SHOW_TEXT);
  for (let text = texts.nextNode(); text; text = texts.nextNode()) {
    if (!text.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(text);
    const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
    if (lines.size > 1) faults.push(`"${name}" breaks "${text.textContent.trim()}" over ${lines.size} lines`);
  }
}
return faults;
"""


def layout_faults_at_widths(driver, window_title, widths):
    """Resizes the window titled `window_title` to each width in turn (its height kept) and answers
    what its page then shows outside the window, by width; an empty list is a page that fits."""
    window = find_window(window_title, visible_only=True)
    faults = {}
    for width in widths:
        _, _, _, height = window_geometry(window)
        xdotool("windowsize", str(window), str(width), str(height))
        wait_for(
            lambda: driver.execute("return window.innerWidth") == width,
            f"the page to be {width} px wide",
        )
        faults[width] = driver.execute(LAYOUT_FAULTS)
    return faults


def quit_harness_under_webdriver(harness, driver):
    """Quits a harness that WebDriver started, waits for it to end and ends the WebDriver: the
    automated instance would otherwise take the next launch over."""
    subprocess.run([harness, "harness:quit"], capture_output=True, timeout=20)
    wait_for(
        lambda: not bus_name_has_owner("com.pelmoranth.desktop"), "the automated instance to end"
    )
    driver.close()


def second_launch(binary, *arguments, timeout=60):
    """Launches `binary` again (`--autostart`, so the dashboard stays as it is) with `arguments`,
    which it hands over to the running instance; a launch that ends with an error fails the test."""
    launch = subprocess.run(
        [binary, "--autostart", *arguments], capture_output=True, text=True, timeout=timeout
    )
    if launch.returncode != 0:
        raise AssertionError(
            f"the second launch ended with {launch.returncode}, not 0: {launch.stderr}"
        )


def second_launch_seconds(binary, timeout=60):
    """How long a second launch takes to hand over to the running instance and end."""
    started = time.monotonic()
    second_launch(binary, timeout=timeout)
    return time.monotonic() - started


def move_program_clock(binary, local_time, *arguments):
    """Sets the running automation build's clock to `local_time` ("YYYY-MM-DDTHH:MM:SS")."""
    second_launch(binary, f"--automation-local-start={local_time}", *arguments)


class Program:
    """A program under test started directly, with its output kept for the failure message."""

    def __init__(self, binary, *arguments, environment=None):
        self.binary = binary
        self.process = subprocess.Popen(
            [binary, *arguments],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
            env=environment,
        )

    def error_output(self):
        """What the program wrote to standard error; only once it has ended."""
        return self.process.stderr.read()

    def launch_again(self, *arguments, timeout=20):
        """A second launch; answers its exit code once it has handed over and ended."""
        return subprocess.run(
            [self.binary, *arguments], capture_output=True, timeout=timeout
        ).returncode

    def wait(self, timeout=20):
        return self.process.wait(timeout=timeout)

    def stop(self):
        """Ends the program if it still runs and passes on what it wrote to standard error that no
        test read, with how it ended: a test that waited for it in vain shows why."""
        if self.process.stderr.closed:
            return
        code = self.process.poll()
        if code is None:
            self.process.kill()
        self.process.wait(timeout=10)
        unread = self.process.stderr.read()
        self.process.stderr.close()
        if unread or code not in (None, 0):
            ending = f"ended with code {code}" if code is not None else "was still running"
            print(
                f"{os.path.basename(self.binary)} {ending}; its standard error:\n{unread}",
                file=sys.stderr,
            )


PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="48"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def watcher_property(name):
    """A property of org.kde.StatusNotifierWatcher as gdbus prints it, or None."""
    result = subprocess.run(
        [
            "gdbus",
            "call",
            "--session",
            "--dest",
            "org.kde.StatusNotifierWatcher",
            "--object-path",
            "/StatusNotifierWatcher",
            "--method",
            "org.freedesktop.DBus.Properties.Get",
            "org.kde.StatusNotifierWatcher",
            name,
        ],
        capture_output=True,
        text=True,
        timeout=10,
    )
    return result.stdout.strip() if result.returncode == 0 else None


class NotificationHost:
    """Debian's xfce4-panel with one panel holding only the "systray" plugin, in a private HOME: it
    owns org.kde.StatusNotifierWatcher and draws the StatusNotifierItems that register with it."""

    def __init__(self, home):
        # xfconfd is started by the bus, so it reads the configuration folder of the bus's session.
        config_home = os.environ.get("XDG_CONFIG_HOME", os.path.join(home, ".config"))
        channel = os.path.join(config_home, "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel, exist_ok=True)
        with open(os.path.join(channel, "xfce4-panel.xml"), "w", encoding="utf-8") as config:
            config.write(PANEL_CONFIG)
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config_home)
        self.process = subprocess.Popen(
            ["xfce4-panel", "--disable-wm-check"],
            env=environment,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        wait_for(
            lambda: watcher_property("IsStatusNotifierHostRegistered") == "(<true>,)",
            "the panel to host status notifier items",
            timeout=60,
        )

    def registered_items(self):
        return watcher_property("RegisteredStatusNotifierItems") or ""

    def stop(self):
        # The panel stands in for the user's desktop, and nothing it does as it ends is under test.
        # Asked to end, it saves its state and waits for its plugins' processes, which a loaded
        # machine now and then stretched past any bound: it is killed instead.
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)


def onboarded_settings():
    """The text of a settings.json whose user has finished onboarding: every day, 09:00 to 17:00
    every 60 minutes, a big character."""
    return json.dumps(
        {
            "schemaVersion": 1,
            "activeDays": [1, 2, 3, 4, 5, 6, 7],
            "startMinutes": 540,
            "endMinutes": 1020,
            "intervalMinutes": 60,
            "characterSize": "big",
            "launchAtLogin": False,
            "onboardingCompleted": True,
        }
    )


def manual_logs(count):
    """The text of a logs.json with `count` manual logs of ten squats, a minute apart."""
    logs = [
        {
            "id": str(uuid.uuid4()),
            "timestampMs": 1_700_000_000_000 + i * 60_000,
            "localDate": "2023-11-14",
            "quantity": 10,
            "source": "manual",
        }
        for i in range(count)
    ]
    return json.dumps({"schemaVersion": 1, "logs": logs})


def write_ticket(folder, name, character_id=None, token="pmdc_" + "A" * 43):
    """A draft ticket as the character service hands it out, for a new draft unless `character_id`
    is given; answers its path."""
    path = os.path.join(folder, name)
    with open(path, "w", encoding="utf-8") as ticket:
        json.dump(
            {
                "characterId": character_id or str(uuid.uuid4()),
                "expiresAt": "2030-01-01T00:00:00Z",
                "draftToken": token,
            },
            ticket,
        )
    return path
