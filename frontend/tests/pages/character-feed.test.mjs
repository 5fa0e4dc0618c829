// The character view's feed: its reads by event and by timed poll, the back-off after network
// failures, the stop while the credential vault is unavailable, and the action badge.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { DRAFT, OTHER, always, characterSuite, snapshot, status } from "./character-harness.mjs";

const LISTEN = "plugin:event|listen";
const open = characterSuite();
const network = {
  error: { code: "network", message: "The character service could not be reached." },
};
const vault = {
  error: { code: "credential_vault", message: "Secure credential storage is unavailable." },
};
// Times from the feed's start (its first subscription), which the page makes once it has drawn.
const started = async (shell) => (await shell.calls(LISTEN))[0].at;
const reads = async (shell) => {
  const origin = await started(shell);
  return (await shell.calls("get_character_snapshot")).map((call) => call.at - origin);
};
const gaps = (times) => times.slice(1).map((time, index) => time - times[index]);
const badge = (page) => page.locator("main").getAttribute("data-action-required");
const randomIs = (value) => (page) => page.addInitScript((r) => (Math.random = () => r), value);

describe("the character feed", () => {
  test("a disabled feed subscribes to nothing and reads nothing", async () => {
    const { page, shell, host } = await open({ query: "?enabled=0" });
    await page.clock.runFor(30_000);
    assert.deepEqual(await shell.calls(), []);
    assert.equal(await badge(page), "false");
    await host.enable(true);
    await page.clock.runFor(100);
    assert.deepEqual((await shell.listeners()).sort(), [
      "character-library-changed",
      "character-resume-error",
      "character-state-changed",
    ]);
    assert.equal((await reads(shell)).length, 1);
  });

  test("a draft being made is read every 5 s while shown; hidden, only events cause reads", async () => {
    const { page, shell, host } = await open({
      plans: {
        get_character_snapshot: always({
          value: snapshot({ pending: [[DRAFT, "generatingBase"]] }),
        }),
        refresh_character_status: always({ value: status(DRAFT, "generatingBase") }),
      },
    });
    await page.clock.runFor(20_100);
    assert.deepEqual(await reads(shell), [0, 5000, 10_000, 15_000, 20_000]);
    assert.equal((await shell.calls("refresh_character_status")).length, 5);
    await host.show(false);
    await page.clock.runFor(30_000);
    assert.equal((await reads(shell)).length, 5);
    await shell.push("character-state-changed", null);
    await page.clock.runFor(30_000);
    assert.equal((await reads(shell)).length, 6);
    // Shown again: the next read 5 s later (the view learns of it at its next frame).
    await host.show(true);
    await page.clock.runFor(4900);
    assert.equal((await reads(shell)).length, 6);
    await page.clock.runFor(200);
    assert.equal((await reads(shell)).length, 7);
  });

  test("nothing being made: no timed reads, but every event reads again", async () => {
    const { page, shell } = await open({
      plans: {
        get_character_snapshot: always({
          value: snapshot({
            pending: [
              [DRAFT, "draft"],
              [OTHER, "failed"],
            ],
          }),
        }),
      },
    });
    await page.clock.runFor(60_000);
    assert.deepEqual(await reads(shell), [0]);
    assert.equal(
      (await shell.calls("refresh_character_status")).length,
      0,
      "a draft without details and a failed one are not refreshed",
    );
    for (const event of [
      "character-state-changed",
      "character-library-changed",
      "character-resume-error",
    ])
      await shell.push(event, null);
    await page.clock.runFor(10);
    assert.equal(
      (await reads(shell)).length,
      2 + 2,
      "each event after the first read ended reads once more",
    );
  });

  test("three requests during a read make exactly one more read", async () => {
    const { page, shell } = await open({
      plans: { get_character_snapshot: ["hold", ...always({ value: snapshot() })] },
    });
    await page.clock.runFor(100);
    for (let k = 0; k < 3; k++) await shell.push("character-state-changed", null);
    const [first] = await shell.calls("get_character_snapshot");
    await shell.settle(first.sequence, { value: snapshot() });
    await page.clock.runFor(10);
    assert.equal((await reads(shell)).length, 2);
  });

  test("a refused subscription is tried again after 250 ms and, once granted, reads", async () => {
    const { page, shell } = await open({
      plans: {
        [`${LISTEN} character-state-changed`]: [{ error: "not allowed" }, { error: "not allowed" }],
        [`${LISTEN} character-resume-error`]: [{ error: "not allowed" }],
        get_character_snapshot: always({ value: snapshot() }),
      },
    });
    await page.clock.runFor(1000);
    const origin = await started(shell);
    const attempts = (event) =>
      shell
        .calls(LISTEN)
        .then((calls) =>
          calls.filter((call) => call.args.event === event).map((call) => call.at - origin),
        );
    assert.deepEqual(await attempts("character-state-changed"), [0, 250, 500]);
    assert.deepEqual(await attempts("character-resume-error"), [0, 250]);
    assert.deepEqual(
      await reads(shell),
      [0, 500],
      "the first read follows the first attempts; a granted retry of state events reads again",
    );
  });

  for (const [name, random, bounds] of [
    ["low", 0, [8000, 16_000, 32_000, 48_000, 48_000]],
    ["high", 0.999_999, [12_000, 24_000, 48_000, 60_000, 60_000]],
  ]) {
    test(`network failures back the poll off within its bounds (${name} end), and one success resets it`, async () => {
      const { page, shell } = await open({
        beforeLoad: randomIs(random),
        plans: {
          get_character_snapshot: always({
            value: snapshot({ pending: [[DRAFT, "generatingAnimations"]] }),
          }),
          refresh_character_status: [
            ...Array(5).fill(network),
            { value: status(DRAFT, "generatingAnimations") },
            ...always(network),
          ],
        },
      });
      await page.clock.runFor(250_000);
      const times = await reads(shell);
      assert.deepEqual(gaps(times).slice(0, 7), [...bounds, 5000, bounds[0]]);
      assert.match(await page.getByRole("alert").first().textContent(), /could not be reached/);
    });
  }

  test("the unavailable vault stops the timed reads until an event's read succeeds", async () => {
    // The two drafts are refreshed in their order, so their answers alternate in the plan.
    const bothMade = [
      { value: status(DRAFT, "packaging") },
      { value: status(OTHER, "generatingBase") },
    ];
    const { page, shell } = await open({
      plans: {
        get_character_snapshot: always({
          value: snapshot({
            pending: [
              [DRAFT, "packaging"],
              [OTHER, "generatingBase"],
            ],
          }),
        }),
        refresh_character_status: [...bothMade, network, vault, ...always(bothMade).flat()],
      },
    });
    await page.clock.runFor(120_000);
    assert.deepEqual(
      await reads(shell),
      [0, 5000],
      "the vault failure outranks the network one and stops the poll",
    );
    const banner = page.locator(".character-view__warning");
    assert.match(await banner.textContent(), /Secure credential storage is unavailable/);
    assert.equal(
      await page.locator(".character-status").count(),
      2,
      "the statuses read before stay on view",
    );
    await shell.push("character-library-changed", null);
    await page.clock.runFor(10_000);
    const after = (await reads(shell)).slice(2);
    assert.deepEqual(
      gaps(after),
      [5000, 5000],
      "a read by event that succeeds starts the poll again",
    );
    assert.equal(await banner.count(), 0);
  });

  test("before the first snapshot a failed read is tried every 5 s; Retry ends the vault stop", async () => {
    const failure = {
      error: { code: "character_service", message: "Character status could not be read." },
    };
    const { page, shell } = await open({
      plans: {
        get_character_snapshot: [
          failure,
          failure,
          ...always({ value: snapshot({ pending: [[DRAFT, "generatingBase"]] }) }),
        ],
        refresh_character_status: [vault, ...always({ value: status(DRAFT, "generatingBase") })],
      },
    });
    await page.clock.runFor(100);
    assert.equal(
      await page.locator(".character-state [role=alert]").textContent(),
      "Character status could not be read.",
    );
    await page.clock.runFor(60_000);
    assert.deepEqual(
      await reads(shell),
      [0, 5000, 10_000],
      "5 s apart until a snapshot is read; then the vault stops it",
    );
    await page.getByRole("button", { name: "Retry" }).click();
    await page.clock.runFor(10_100);
    assert.deepEqual(gaps((await reads(shell)).slice(3)), [5000, 5000]);
  });

  test("the badge: a choice or an action waiting for the user, not a choice already made", async () => {
    const candidates = [
      { id: "c-a", label: "A", imageUrl: "data:image/png;base64,", selected: false },
    ];
    const { page, shell } = await open({
      plans: {
        get_character_snapshot: always({
          value: snapshot({ pending: [[DRAFT, "awaitingSelection"]] }),
        }),
        refresh_character_status: [
          { value: status(DRAFT, "awaitingSelection", { candidates }) },
          { value: status(DRAFT, "awaitingSelection", { candidates }) },
          ...always({
            value: status(DRAFT, "awaitingSelection", { candidates, selectedCandidateId: "c-a" }),
          }),
        ],
      },
    });
    await page.clock.runFor(30_000);
    assert.equal(await badge(page), "true");
    assert.deepEqual(await reads(shell), [0], "a choice waiting for the user keeps no poll going");
    await shell.push("character-state-changed", null);
    await page.clock.runFor(10);
    assert.equal(await badge(page), "true");
    await shell.push("character-state-changed", null);
    await page.clock.runFor(10_000);
    assert.equal(await badge(page), "false");
    assert.deepEqual(
      gaps((await reads(shell)).slice(1)),
      [10, 5000, 5000],
      "a choice made keeps the poll going",
    );
  });
});
