"""A custom character made in the real program against a loopback character service, as a user
makes one: a draft ticket given at launch, the details sent from the Character view, both candidates
drawn, one confirmed, and the finished character installed, selected and drawn by a reminder preview;
and a package signed by a key the program does not trust refused with nothing installed.
Usage (inside run-gui-test): character_gui_test.py <program> [unittest arguments]
Needs the service double's path in PELMORANTH_CHARACTER_SERVICE_DOUBLE; writes screenshots into
$PELMORANTH_TEST_ARTIFACTS."""

import base64
import glob
import json
import os
import subprocess
import sys
import tempfile
import unittest
import uuid

from guitest import (
    WebDriver,
    layout_faults_at_widths,
    onboarded_settings,
    wait_for,
    write_ticket,
)

PROGRAM = sys.argv.pop(1)
DATA_FOLDER = "com.pelmoranth.desktop"
MAIN_TITLE = "Pelmoranth"
REMINDER_TITLE = "Pelmoranth Reminder"
PROMPT = "a cheerful fox in a tracksuit"
# Records, in the page, each stage the draft's status card shows, so that even a stage shown between
# two of the test's looks is seen.
RECORD_STAGES = """
window.__seenStages = [];
const note = () => {
  const card = document.querySelector('.character-status');
  const name = card && [...card.classList].find((name) => name.startsWith('character-status--'));
  const stage = name && name.slice('character-status--'.length);
  if (stage && window.__seenStages[window.__seenStages.length - 1] !== stage) window.__seenStages.push(stage);
};
new MutationObserver(note).observe(document.body, {subtree: true, childList: true, attributes: true});
note();
"""
STAGES = ["generatingBase", "awaitingSelection", "generatingAnimations", "packaging", "ready"]
# The service answers each stage to the reads the dashboard makes every five seconds; a loaded
# machine may take longer to draw.
STAGE_TIMEOUT = 60


def element_id(reference):
    """The id in a WebDriver element reference, or None for no element."""
    return next(iter(reference.values())) if reference else None


class ServiceDouble:
    """The loopback character service, started for one draft."""

    def __init__(self, folder, character_id):
        self.process = subprocess.Popen(
            [os.environ["PELMORANTH_CHARACTER_SERVICE_DOUBLE"], folder, character_id],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.description = json.loads(self.process.stdout.readline())

    def environment(self):
        return {
            "PELMORANTH_CHARACTER_SERVICE": self.description["origin"] + "/",
            "PELMORANTH_CHARACTER_CA_FILE": self.description["caFile"],
            "PELMORANTH_CHARACTER_SIGNING_KEY_FILE": self.description["signingKeyFile"],
            "PELMORANTH_CHARACTER_SIGNING_KEY_ID": self.description["signingKeyId"],
        }

    def requests(self):
        self.process.stdin.write("requests\n")
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class CharacterCreation(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name
        self.character_id = str(uuid.uuid4())
        self.service = ServiceDouble(self.folder, self.character_id)
        self.addCleanup(self.service.stop)
        # Each run keeps its characters to itself.
        self.addCleanup(os.environ.__setitem__, "XDG_DATA_HOME", os.environ["XDG_DATA_HOME"])
        os.environ["XDG_DATA_HOME"] = os.path.join(self.folder, "data")
        self.data = os.path.join(os.environ["XDG_DATA_HOME"], DATA_FOLDER)
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.data, "settings.json"), "w", encoding="utf-8") as settings:
            settings.write(onboarded_settings())

    def launch(self, environment):
        """Starts the program with the draft's ticket and the given environment of the service."""
        for name, value in environment.items():
            os.environ[name] = value
            self.addCleanup(os.environ.pop, name, None)
        self.driver = WebDriver(
            PROGRAM,
            ("--automation", write_ticket(self.folder, "fox.pelmoranth-draft", self.character_id)),
        )
        self.addCleanup(self.driver.close)
        self.driver.wait_until_loaded("the dashboard to load")

    # ---- the page as a user meets it ----

    def find(self, selector):
        """The element the selector finds, or None."""
        return element_id(
            self.driver.execute("return document.querySelector(arguments[0]);", selector)
        )

    def wait_find(self, selector, what, timeout=20):
        return wait_for(lambda: self.find(selector), what, timeout=timeout)

    def click(self, element):
        self.driver.command("POST", f"/element/{element}/click", {})

    def type_into(self, element, text):
        self.driver.command("POST", f"/element/{element}/value", {"text": text})

    def button_named(self, name):
        """The enabled button whose text or accessible name is `name`, or None."""
        found = self.driver.execute(
            "return [...document.querySelectorAll('button')].find((button) => !button.disabled &&"
            " (button.getAttribute('aria-label') || button.textContent.trim()) === arguments[0]) || null;",
            name,
        )
        return element_id(found)

    def press(self, name, timeout=20):
        self.click(
            wait_for(
                lambda: self.button_named(name),
                f'the button "{name}" to be enabled',
                timeout=timeout,
            )
        )

    def save_screenshot(self, name):
        folder = os.environ.get("PELMORANTH_TEST_ARTIFACTS")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as file:
            file.write(base64.b64decode(self.driver.command("GET", "/screenshot")))

    def snapshot(self):
        answer = self.driver.invoke("get_character_snapshot")
        self.assertTrue(answer["ok"], answer)
        return answer["value"]

    def candidate_images(self):
        """(loaded, naturalWidth) of each candidate image the chooser shows."""
        return self.driver.execute(
            "return [...document.querySelectorAll('.candidate-option img.candidate-preview')]"
            ".map((image) => [image.complete, image.naturalWidth, image.src.slice(0, 22)]);"
        )

    def installed_files(self):
        """The files of the draft's character in the data folder, by their path below its folder."""
        installed = os.path.join(self.data, "characters", self.character_id)
        return {
            os.path.relpath(path, installed): path
            for path in glob.glob(os.path.join(installed, "**", "*"), recursive=True)
            if os.path.isfile(path)
        }

    def create_and_confirm(self):
        """Sends the draft's details from the Character view and confirms the first candidate."""
        self.press("Character")
        prompt = self.wait_find(
            ".character-creator textarea", "the details form of the adopted draft"
        )
        self.assertEqual(
            [draft["characterId"] for draft in self.snapshot()["pending"]], [self.character_id]
        )
        self.driver.execute(RECORD_STAGES)
        self.type_into(prompt, PROMPT)
        self.type_into(
            self.find('.character-creator input[type="file"]'),
            self.service.description["referenceFile"],
        )
        wait_for(
            lambda: self.find(".character-creator .reference-selection"),
            "the reference image to be accepted",
        )
        self.click(self.find(".character-creator .rights-confirmation input"))
        self.press("Start creating")

        self.wait_find(
            ".candidate-chooser", "the chooser with both candidates", timeout=STAGE_TIMEOUT
        )
        sent = [
            (request["method"], request["target"].rsplit("/", 1)[-1])
            for request in self.service.requests()
            if request["method"] in ("PATCH", "PUT")
        ]
        self.assertEqual(sent, [("PATCH", "inputs"), ("PUT", "reference")])
        upload = next(request for request in self.service.requests() if request["method"] == "PUT")
        self.assertGreater(upload["bytes"], 0, "the reference image is uploaded")
        details = next(
            request["body"] for request in self.service.requests() if request["method"] == "PATCH"
        )
        self.assertEqual(
            details, {"prompt": PROMPT, "expectsReference": True, "rightsConfirmed": True}
        )
        wait_for(
            lambda: [image[:2] for image in self.candidate_images()] == [[True, 256], [True, 256]],
            f"both candidates to be drawn, seen {self.candidate_images()}",
        )
        self.assertEqual(
            [image[2] for image in self.candidate_images()], ["data:image/png;base64,"] * 2
        )
        self.save_screenshot("character-run-chooser.png")

        self.press("Choose Original")
        self.press("Confirm Original")

    # ---- the tests ----

    def test_a_draft_becomes_the_selected_character_the_reminder_draws(self):
        self.launch(self.service.environment())
        self.create_and_confirm()

        self.wait_find(".character-complete", "the completion card", timeout=STAGE_TIMEOUT)
        # Reads may come close enough together that a short stage is never drawn, but the stages
        # shown only move forward, and the two the user waits on are among them.
        seen = self.driver.execute("return window.__seenStages")
        self.assertEqual(seen, sorted(seen, key=STAGES.index), seen)
        self.assertTrue({"awaitingSelection", "generatingAnimations"} <= set(seen), seen)
        self.save_screenshot("character-run-complete.png")
        selections = [
            request
            for request in self.service.requests()
            if request["target"].endswith("/selection")
        ]
        self.assertEqual(
            [request["body"] for request in selections],
            [{"candidateId": self.service.description["candidates"][0]}],
        )
        snapshot = self.snapshot()
        self.assertEqual(snapshot["pending"], [])
        self.assertEqual(snapshot["selectedCharacterId"], self.character_id)
        self.assertEqual(
            [character["id"] for character in snapshot["installed"]], [self.character_id]
        )
        files = self.installed_files()
        self.assertEqual(
            sorted(files),
            [
                "v1/animations/idle.png",
                "v1/animations/squat.png",
                "v1/animations/walk.png",
                "v1/character.png",
                "v1/manifest.json",
            ],
        )
        sheets = {}
        for name in ("walk", "idle", "squat"):
            with open(files[f"v1/animations/{name}.png"], "rb") as file:
                sheets[file.read()] = name
        self.assertTrue(
            self.find(
                '.character-library-choice[aria-pressed="true"][aria-label="Use Custom Character"]'
            ),
            "the new character is the selected entry of the list",
        )

        self.press("Open Settings")
        self.press("Play Preview")
        self.assertTrue(
            wait_for(lambda: self.driver.switch_to_page_titled(REMINDER_TITLE), "the reminder page")
        )
        drawn = wait_for(
            lambda: self.driver.execute(
                "const figure = document.querySelector('[data-asset-id]');"
                "return figure && figure.dataset.assetId === arguments[0] && figure.style.backgroundImage;",
                self.character_id,
            ),
            "the reminder to draw the new character",
        )
        prefix = 'url("data:image/png;base64,'
        self.assertTrue(drawn.startswith(prefix) and drawn.endswith('")'), drawn[:60])
        self.assertIn(
            base64.b64decode(drawn[len(prefix) : -2]),
            sheets,
            "the reminder draws an installed sheet",
        )

    def test_a_long_photo_name_keeps_the_details_form_within_the_window(self):
        self.launch(self.service.environment())
        self.press("Character")
        self.wait_find(".character-creator textarea", "the details form of the adopted draft")
        # A phone's photo, named with no place to break.
        photo = os.path.join(
            self.folder, "PXL_20261218_004512345.PORTRAIT.ORIGINAL_EDITED_FINAL_VERSION_2.jpg"
        )
        subprocess.run(["convert", self.service.description["referenceFile"], photo], check=True)
        self.type_into(self.find('.character-creator input[type="file"]'), photo)
        wait_for(
            lambda: self.find(".character-creator .reference-selection"),
            "the photo to be accepted",
        )
        self.assertEqual(
            layout_faults_at_widths(self.driver, MAIN_TITLE, (440, 400)), {440: [], 400: []}
        )

    def test_a_package_signed_by_an_unknown_key_is_refused_and_nothing_is_installed(self):
        trusted = self.service.environment()
        self.launch(
            {
                name: trusted[name]
                for name in ("PELMORANTH_CHARACTER_SERVICE", "PELMORANTH_CHARACTER_CA_FILE")
            }
        )
        self.create_and_confirm()
        warning = self.wait_find(
            ".character-view__warning", "the refusal to be shown", timeout=STAGE_TIMEOUT
        )
        self.assertIn(
            "The signed character package could not be verified or imported.",
            self.driver.command("GET", f"/element/{warning}/text"),
        )
        self.assertEqual(self.installed_files(), {})
        snapshot = self.snapshot()
        self.assertEqual(snapshot["installed"], [])
        self.assertEqual(
            [draft["characterId"] for draft in snapshot["pending"]], [self.character_id]
        )
        self.assertNotEqual(snapshot["selectedCharacterId"], self.character_id)
        self.assertFalse(
            [
                request
                for request in self.service.requests()
                if request["target"].endswith("/import-complete")
            ]
        )


if __name__ == "__main__":
    unittest.main()
