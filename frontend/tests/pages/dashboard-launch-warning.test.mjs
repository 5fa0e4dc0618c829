// A failed launch-at-login change, in Settings and on onboarding step 3. The backend records the
// failure as a warning, emits it as "application-warning" and pushes a snapshot holding it before it
// answers the command with the error: the user reads it once, where they acted.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { dashboardSuite, snapshot } from "./dashboard-support.mjs";

const open = dashboardSuite();

const DETAIL = "failed to enable Launch at Login: the autostart folder is not writable";
const FAILURE = {
  error: { code: "launch_at_login", message: `failed to update Launch at Login: ${DETAIL}` },
};
const EARLIER = "settings.json was invalid and has been reset to defaults: bad JSON";
const LATER = "reminder panel setup failed: no display";

const PLACES = [
  {
    name: "Settings",
    onboarded: true,
    async reach(page) {
      await page.getByRole("button", { name: "Open Settings" }).click();
    },
  },
  {
    name: "onboarding step 3",
    onboarded: false,
    async reach(page) {
      await page.getByRole("button", { name: "Continue" }).click();
      await page.getByRole("button", { name: "Continue" }).click();
      await page.locator("#step-3-title").waitFor();
    },
  },
];

const banners = (page) =>
  page.locator(".shell-warning").evaluateAll((found) => found.map((banner) => banner.innerText));

for (const place of PLACES) {
  describe(`a failed launch-at-login change in ${place.name}`, () => {
    const shown = (warning) =>
      snapshot({ warning, settings: { onboardingCompleted: place.onboarded } });

    test("shows its text once, beside the toggle; other warnings keep their banners", async () => {
      const { page, shell } = await open({
        plans: {
          set_launch_at_login: ["hold"],
          // The first read, then the one after the failure (what the system now holds).
          get_dashboard_snapshot: [
            { value: shown(EARLIER) },
            { value: shown(`${EARLIER}\n${DETAIL}`) },
          ],
        },
      });
      await place.reach(page);
      assert.deepEqual(await banners(page), [EARLIER]);
      await page.getByRole("checkbox", { name: "Launch Pelmoranth at Login" }).check();
      const [call] = await shell.calls("set_launch_at_login");

      // What the backend sends before its answer.
      await shell.push("application-warning", DETAIL);
      await shell.push("dashboard-changed", shown(`${EARLIER}\n${DETAIL}`));
      assert.deepEqual(await banners(page), [EARLIER], "nothing new while the change is under way");

      await shell.settle(call.sequence, FAILURE);
      const inline = page.locator(".inline-error");
      await inline.waitFor();
      assert.equal(await inline.textContent(), FAILURE.error.message);
      assert.equal(await page.getByText(DETAIL).count(), 1);
      assert.deepEqual(await banners(page), [EARLIER]);

      await shell.push("application-warning", LATER);
      await page.locator(".shell-warning", { hasText: LATER }).waitFor();
      assert.deepEqual(await banners(page), [EARLIER, LATER]);
      assert.equal(await page.getByText(DETAIL).count(), 1);
    });

    test("its warning arriving only after the answer is still left to the view", async () => {
      const { page, shell } = await open({
        shown: shown(null),
        plans: { set_launch_at_login: [FAILURE] },
      });
      await place.reach(page);
      await page.getByRole("checkbox", { name: "Launch Pelmoranth at Login" }).click();
      await page.locator(".inline-error").waitFor();
      await shell.push("dashboard-changed", shown(DETAIL));
      await shell.push("application-warning", DETAIL);
      await shell.push("application-warning", LATER);
      await page.locator(".shell-warning", { hasText: LATER }).waitFor();
      assert.deepEqual(await banners(page), [LATER]);
      assert.equal(await page.getByText(DETAIL).count(), 1);
    });

    test("only the line it recorded is left to the view; a line within its text is not", async () => {
      const within = "the autostart folder is not writable";
      const { page, shell } = await open({
        shown: shown(EARLIER),
        plans: { set_launch_at_login: [FAILURE] },
      });
      await place.reach(page);
      await page.getByRole("checkbox", { name: "Launch Pelmoranth at Login" }).click();
      await page.locator(".inline-error").waitFor();
      await shell.push("dashboard-changed", shown(`${EARLIER}\n${DETAIL}\n${within}`));
      await shell.push("application-warning", LATER);
      await page.locator(".shell-warning", { hasText: LATER }).waitFor();
      assert.deepEqual(await banners(page), [`${EARLIER}\n${within}`, LATER]);
    });

    test("a change that succeeds holds nothing back", async () => {
      const { page, shell } = await open({
        shown: shown(null),
        plans: { set_launch_at_login: ["hold"] },
      });
      await place.reach(page);
      await page.getByRole("checkbox", { name: "Launch Pelmoranth at Login" }).check();
      const [call] = await shell.calls("set_launch_at_login");
      await shell.push("application-warning", LATER);
      await shell.settle(call.sequence, {
        value: snapshot({
          settings: { onboardingCompleted: place.onboarded, launchAtLogin: true },
        }),
      });
      await page.locator(".shell-warning", { hasText: LATER }).waitFor();
      assert.deepEqual(await banners(page), [LATER]);
    });
  });
}
