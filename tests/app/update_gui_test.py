"""The real program installed per user and updated from a loopback HTTPS feed under Xvfb with a
private session bus: the dashboard hears of the release, an install asked for while a reminder
shows waits for it to close, and the restart then runs the new version through the launcher link.
Usage (inside run-gui-test):
  update_gui_test.py <program> <next version's program> <next version> <build folder> [unittest arguments]
The next version's program is this build with only its version raised (see tests/app/CMakeLists.txt):
building the whole program a second time would cost every test run minutes for the same code."""

import base64
import http.server
import json
import os
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

from guitest import (
    WebDriver,
    bus_name_owner,
    bus_name_owner_pid,
    end_process,
    find_window,
    onboarded_settings,
    process_handle,
    wait_for,
)

sys.argv.pop(1)  # the program itself, which the test installs from the build folder
NEXT_PROGRAM = sys.argv.pop(1)
NEXT_VERSION = sys.argv.pop(1)
BUILD = sys.argv.pop(1)
APPLICATION_ID = "com.pelmoranth.desktop"
MAIN_TITLE = "Pelmoranth"
REMINDER_TITLE = "Pelmoranth Reminder"
FEED_PATH = "/desktop/latest.json"
ARTIFACT_PATH = f"/files/pelmoranth-{NEXT_VERSION}.tar.gz"
# Walking in, revealing the buttons and ten seconds of squats, with room for a loaded machine.
PREVIEW_TO_IDLE_TIMEOUT = 40
# Downloading, verifying and unpacking the release, then starting it with its web process.
INSTALL_AND_RESTART_TIMEOUT = 120

LISTEN_FOR_UPDATES = """
const done = arguments[0];
window.__updates = [];
const handler = window.__shell.registerCallback((event) => { window.__updates.push(event.payload); }, false);
window.__shell.invoke('plugin:event|listen', {event: 'update-available', target: {kind: 'Any'}, handler})
  .then(done, done);
"""


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed: {result.stderr}")


def make_certificates(folder):
    """A CA and a certificate for 127.0.0.1 signed by it; answers (CA file, certificate, key)."""
    ca_key, ca, key, request, certificate, extensions = (
        os.path.join(folder, name)
        for name in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem", "server.ext")
    )
    run(
        "openssl",
        "req",
        "-x509",
        "-newkey",
        "rsa:2048",
        "-nodes",
        "-keyout",
        ca_key,
        "-out",
        ca,
        "-days",
        "2",
        "-subj",
        "/CN=Update test CA",
        "-addext",
        "basicConstraints=critical,CA:TRUE",
        "-addext",
        "keyUsage=critical,keyCertSign",
    )
    run(
        "openssl",
        "req",
        "-newkey",
        "rsa:2048",
        "-nodes",
        "-keyout",
        key,
        "-out",
        request,
        "-subj",
        "/CN=127.0.0.1",
    )
    with open(extensions, "w", encoding="utf-8") as file:
        file.write(
            "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
        )
    run(
        "openssl",
        "x509",
        "-req",
        "-in",
        request,
        "-CA",
        ca,
        "-CAkey",
        ca_key,
        "-CAcreateserial",
        "-out",
        certificate,
        "-days",
        "2",
        "-extfile",
        extensions,
    )
    return ca, certificate, key


class Feed:
    """The update feed on 127.0.0.1 over HTTPS: fixed answers per path, every request path noted."""

    def __init__(self, certificate, key, answers):
        self.requests = []
        feed = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                feed.requests.append(self.path)
                body, kind = answers.get(self.path, (None, None))
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.origin = f"https://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def count(self, path):
        return self.requests.count(path)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def signed_release(keys):
    """The next version packed as the install tree of one version and signed, as a release is, with the key in
    `keys` under the trusted comment that names the version; answers (artifact, signature)."""
    artifact = os.path.join(keys, f"pelmoranth-{NEXT_VERSION}.tar.gz")
    with tarfile.open(artifact, "w:gz", compresslevel=1) as tar:
        entry = tar.gettarinfo(NEXT_PROGRAM, arcname="pelmoranth")
        entry.uid = entry.gid = 0
        entry.uname = entry.gname = ""
        with open(NEXT_PROGRAM, "rb") as executable:
            tar.addfile(entry, executable)
    signature = artifact + ".minisig"
    run(
        "minisign",
        "-S",
        "-s",
        os.path.join(keys, "key.sec"),
        "-m",
        artifact,
        "-x",
        signature,
        "-t",
        f"pelmoranth {NEXT_VERSION} linux-x86_64",
    )
    with open(artifact, "rb") as file, open(signature, encoding="utf-8") as text:
        return file.read(), text.read()


def running_executable(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


class UpdateRestart(unittest.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.home = os.path.join(scratch.name, "home")
        self.prefix = os.path.join(self.home, ".local")
        os.makedirs(self.home)
        os.environ["HOME"] = self.home
        run("cmake", "--install", BUILD, "--prefix", self.prefix)
        self.launcher = os.path.join(self.prefix, "bin", "pelmoranth")
        self.versions = os.path.join(self.prefix, "lib", "pelmoranth")
        [self.current_version] = os.listdir(self.versions)

        keys = os.path.join(scratch.name, "keys")
        os.makedirs(keys)
        run(
            "minisign",
            "-G",
            "-f",
            "-W",
            "-p",
            os.path.join(keys, "key.pub"),
            "-s",
            os.path.join(keys, "key.sec"),
        )
        ca, certificate, key = make_certificates(keys)
        artifact, signature = signed_release(keys)
        answers = {ARTIFACT_PATH: (artifact, "application/gzip")}
        self.feed = Feed(certificate, key, answers)
        self.addCleanup(self.feed.stop)
        description = {
            "version": NEXT_VERSION,
            "notes": "Faster squats",
            "pub_date": "2026-01-15T09:30:00Z",
            "platforms": {
                "linux-x86_64": {"url": self.feed.origin + ARTIFACT_PATH, "signature": signature}
            },
        }
        answers[FEED_PATH] = (json.dumps(description).encode(), "application/json")

        with open(os.path.join(keys, "key.pub"), "rb") as public_key:
            os.environ["PELMORANTH_UPDATE_PUBLIC_KEY"] = base64.b64encode(
                public_key.read()
            ).decode()
        os.environ["PELMORANTH_UPDATE_FEED"] = self.feed.origin + FEED_PATH
        os.environ["PELMORANTH_UPDATE_CA_FILE"] = ca
        data = os.path.join(os.environ["XDG_DATA_HOME"], APPLICATION_ID)
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "settings.json"), "w", encoding="utf-8") as settings:
            settings.write(onboarded_settings())

    def start_through_the_launcher(self):
        self.driver = WebDriver(self.launcher)
        self.addCleanup(self.driver.close)
        self.driver.wait_until_loaded("the dashboard to load")
        self.dashboard = self.driver.command("GET", "/window")
        pid = wait_for(
            lambda: bus_name_owner_pid(APPLICATION_ID), "the program to own its name on the bus"
        )
        # Killed at the end through a handle: the id alone may name another process by then.
        self.addCleanup(end_process, process_handle(pid), grace=0)
        return pid

    def attach_to_the_restarted(self, pid):
        """A new WebDriver session on the restarted program, which takes automation where the first did."""
        with open(f"/proc/{pid}/environ", "rb") as environ:
            variables = dict(
                entry.split(b"=", 1) for entry in environ.read().split(b"\0") if b"=" in entry
            )
        self.driver = WebDriver(target=variables[b"WEBKIT_INSPECTOR_SERVER"].decode())
        self.addCleanup(self.driver.close)
        self.dashboard = wait_for(
            lambda: self.driver.switch_to_page_titled(MAIN_TITLE),
            "the restarted program's dashboard",
        )

    def reminder_idle(self):
        """The panel's command once its squats are over; asked on the reminder page, the only one allowed to."""
        command = self.driver.invoke("get_current_reminder_animation_command").get("value")
        return command if command and command["phase"] == "idle" else None

    def dismiss_the_reminder(self):
        wait_for(lambda: self.driver.switch_to_page_titled(REMINDER_TITLE), "the reminder page")
        wait_for(self.reminder_idle, "the squats to end", timeout=PREVIEW_TO_IDLE_TIMEOUT)
        dismiss = self.driver.command(
            "POST",
            "/element",
            {"using": "css selector", "value": 'button[aria-label="Dismiss reminder"]'},
        )
        self.driver.command("POST", f"/element/{next(iter(dismiss.values()))}/click", {})
        self.driver.switch_to_window(self.dashboard)

    def test_an_install_waits_for_the_reminder_then_the_restart_runs_the_new_version(self):
        old_executable = os.path.join(self.versions, self.current_version, "pelmoranth")
        new_executable = os.path.join(self.versions, NEXT_VERSION, "pelmoranth")
        self.assertEqual(
            os.path.realpath(self.launcher), old_executable, "the install links the launcher"
        )
        pid = self.start_through_the_launcher()
        self.assertEqual(running_executable(pid), old_executable)
        self.assertEqual(
            self.driver.invoke("get_dashboard_snapshot")["value"]["appVersion"],
            self.current_version,
        )

        # The start-up check may have announced the release before the page listened: a check
        # from the page announces it again.
        self.driver.execute_async(LISTEN_FOR_UPDATES)
        self.assertEqual(
            self.driver.invoke("check_for_updates", {"manual": True}), {"ok": True, "value": None}
        )
        heard = wait_for(
            lambda: self.driver.execute("return window.__updates"),
            "update-available in the dashboard",
        )
        self.assertEqual((heard[-1]["version"], heard[-1]["body"]), (NEXT_VERSION, "Faster squats"))
        wait_for(
            lambda: self.driver.execute(
                "const heading = document.getElementById('update-prompt-heading');"
                "return heading && heading.textContent;"
            )
            == f"Update {NEXT_VERSION} available",
            "the update prompt",
        )

        self.assertEqual(self.driver.invoke("play_reminder_preview"), {"ok": True, "value": None})
        wait_for(
            lambda: find_window(REMINDER_TITLE, visible_only=True), "the reminder panel to show"
        )
        answer = self.driver.invoke("install_update", {"version": NEXT_VERSION})
        self.assertEqual(answer, {"ok": True, "value": "deferredUntilReminder"})
        self.assertEqual(
            self.driver.invoke("get_available_update")["value"]["installStatus"],
            "deferredUntilReminder",
        )
        self.assertEqual(
            self.feed.count(ARTIFACT_PATH), 0, "nothing is downloaded while the reminder shows"
        )
        self.assertFalse(os.path.exists(os.path.join(self.versions, NEXT_VERSION)))

        before = bus_name_owner(APPLICATION_ID)
        self.dismiss_the_reminder()
        wait_for(
            lambda: bus_name_owner(APPLICATION_ID) not in (None, before),
            "the restarted program to own its name",
            timeout=INSTALL_AND_RESTART_TIMEOUT,
        )
        self.assertEqual(
            bus_name_owner_pid(APPLICATION_ID), pid, "the restart runs in the same process"
        )
        self.assertEqual(running_executable(pid), new_executable)
        self.assertEqual(os.path.realpath(self.launcher), new_executable)
        self.assertTrue(
            os.path.exists(old_executable), "the previous version stays for a roll-back"
        )
        self.assertEqual(self.feed.count(ARTIFACT_PATH), 1)
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            self.assertEqual(cmdline.read().split(b"\0")[0].decode(), self.launcher)

        self.attach_to_the_restarted(pid)
        self.assertEqual(
            self.driver.invoke("get_dashboard_snapshot")["value"]["appVersion"], NEXT_VERSION
        )

        # The new version answers a launch through the link as the running instance.
        launched = subprocess.run([self.launcher, "--autostart"], capture_output=True, timeout=20)
        self.assertEqual(launched.returncode, 0, launched.stderr)
        self.assertEqual(bus_name_owner_pid(APPLICATION_ID), pid)


if __name__ == "__main__":
    unittest.main()
