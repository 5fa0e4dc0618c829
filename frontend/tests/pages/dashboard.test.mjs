// The dashboard document as the build makes it, under the shell's policy.

import assert from "node:assert/strict";
import { test } from "node:test";
import { dashboardSuite } from "./dashboard-support.mjs";

const open = dashboardSuite();

test("the dashboard page runs under the policy and shows the program's logo in its toolbar", async () => {
  const { page } = await open();
  assert.equal(await page.title(), "Pelmoranth");
  const logo = page.getByRole("toolbar").getByRole("img", { name: "Pelmoranth" });
  await logo.waitFor();
  await page.waitForFunction(() => document.querySelector("img")?.complete);
  assert.deepEqual(
    await logo.evaluate((image) => [image.naturalWidth, image.naturalHeight]),
    [64, 64],
  );
});
