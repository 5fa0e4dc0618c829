// The reminder page's command feed: subscription before the one read, retries, stale answers,
// refused commands, and what each phase draws.

import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { A, B, START_TIME, command, pageSuite } from "./harness.mjs";

const LISTEN = "plugin:event|listen";

const open = pageSuite();
const drawnPhase = (page) =>
  page.evaluate(() => document.querySelector("section.reminder-panel")?.dataset.phase ?? null);
const commandListens = async (shell) =>
  (await shell.calls(LISTEN)).filter((call) => call.args.event === "reminder-animation-command");

describe("reading and subscribing", () => {
  test("subscribes before its one read and retries a refused subscription and a failed read after 250 ms", async () => {
    const { page, shell } = await open({
      plans: {
        [`${LISTEN} reminder-animation-command`]: [{ error: "not allowed" }],
        get_current_reminder_animation_command: [
          { error: "busy" },
          { value: command(A, "walkingIn") },
        ],
      },
    });
    assert.equal((await commandListens(shell)).length, 1);
    assert.equal((await shell.calls("get_current_reminder_animation_command")).length, 0);

    await page.clock.runFor(249);
    assert.equal((await commandListens(shell)).length, 1);
    await page.clock.runFor(1);
    const listens = await commandListens(shell);
    assert.deepEqual(
      listens.map((call) => call.at - START_TIME),
      [0, 250],
    );
    const reads = await shell.calls("get_current_reminder_animation_command");
    assert.equal(reads.length, 1);
    assert.ok(reads[0].sequence > listens[1].sequence, "the read follows the granted subscription");
    assert.equal(await drawnPhase(page), null);

    await page.clock.runFor(250);
    assert.equal(await drawnPhase(page), "walkingIn");
    await page.clock.runFor(5000);
    const allReads = await shell.calls("get_current_reminder_animation_command");
    assert.deepEqual(
      allReads.map((call) => call.at - START_TIME),
      [250, 500],
    );
  });

  test("a command pushed while the read is under way wins over the read's answer", async () => {
    const { page, shell } = await open({
      plans: { get_current_reminder_animation_command: ["hold"] },
    });
    const [read] = await shell.calls("get_current_reminder_animation_command");
    await shell.push("reminder-animation-command", command(A, "revealingHud"));
    await shell.settle(read.sequence, { value: command(A, "walkingIn") });
    assert.equal(await drawnPhase(page), "revealingHud");
  });

  test("a read that answers null draws nothing; a later pushed command draws the panel", async () => {
    const { page, shell } = await open();
    assert.equal((await shell.calls("get_current_reminder_animation_command")).length, 1);
    assert.equal(await page.locator("#root").innerHTML(), "");
    await shell.push("reminder-animation-command", command(A, "walkingIn"));
    assert.equal(await drawnPhase(page), "walkingIn");
  });

  test("a squatting command without exactly 10 cycles is refused, read or pushed", async () => {
    const { page, shell } = await open({
      plans: {
        get_current_reminder_animation_command: [
          { value: command(A, "squatting", { squatCycles: 9 }) },
        ],
      },
    });
    assert.equal(await drawnPhase(page), null);
    await shell.push("reminder-animation-command", command(A, "revealingHud"));
    await shell.push("reminder-animation-command", command(A, "squatting", { squatCycles: 9 }));
    assert.equal(await drawnPhase(page), "revealingHud");
    await shell.push("reminder-animation-command", command(A, "squatting"));
    assert.equal(await drawnPhase(page), "squatting");
    assert.equal(await page.locator("section").getAttribute("data-squat-cycles"), "10");
  });
});

describe("drawing", () => {
  const PHASES = [
    // phase, class, motion, held on frame 0, mirrored, buttons enabled
    ["walkingIn", "reminder-panel--walking-in", "walk", false, true, true],
    ["revealingHud", "reminder-panel--revealing-hud", "idle", true, true, true],
    ["squatting", "reminder-panel--squatting", "squat", false, true, true],
    ["idle", "reminder-panel--idle", "idle", false, true, true],
    ["hidingHud", "reminder-panel--hiding-hud", "idle", true, true, false],
    ["walkingOut", "reminder-panel--walking-out", "walk", false, false, false],
  ];

  test("each phase draws its class, motion, mirroring and buttons", async () => {
    const { page, shell } = await open();
    for (const [phase, phaseClass, motion, held, mirrored, enabled] of PHASES) {
      await shell.push("reminder-animation-command", command(A, phase, { characterSize: "small" }));
      const drawn = await page.evaluate(() => {
        const panel = document.querySelector("section");
        const figure = panel.querySelector("[data-testid=pixel-character]");
        return {
          label: panel.getAttribute("aria-label"),
          classes: panel.className,
          phase: panel.dataset.phase,
          size: panel.dataset.characterSize,
          cycles: panel.dataset.squatCycles ?? null,
          order: [...panel.children].map((child) => child.className.split(" ")[0]),
          motion: figure.dataset.motion,
          figureClasses: figure.className,
          animated: figure.getAnimations().some((animation) => animation.playState === "running"),
          frame: getComputedStyle(figure).backgroundPosition,
          transform: getComputedStyle(figure).transform,
          buttons: [...panel.querySelectorAll("button")].map((button) => [
            button.textContent,
            button.getAttribute("aria-label"),
            button.disabled,
          ]),
          buttonsOpacity: getComputedStyle(panel.querySelector(".reminder-actions")).opacity,
        };
      });
      assert.equal(drawn.label, "Pelmoranth reminder", phase);
      assert.equal(drawn.classes, `reminder-panel ${phaseClass}`, phase);
      assert.equal(drawn.phase, phase);
      assert.equal(drawn.size, "small");
      assert.equal(drawn.cycles, phase === "squatting" ? "10" : null, phase);
      assert.deepEqual(drawn.order, ["reminder-actions", "pixel-character"]);
      assert.equal(drawn.motion, motion, phase);
      assert.ok(drawn.figureClasses.includes(`pixel-character--${motion}`), phase);
      assert.ok(drawn.figureClasses.includes("pixel-character--size-small"), phase);
      assert.equal(drawn.animated, !held, phase);
      if (held) assert.match(drawn.frame, /^0(%|px) 0(%|px)$/, `${phase} holds frame 0`);
      assert.equal(drawn.transform, mirrored ? "matrix(-1, 0, 0, 1, 0, 0)" : "none", phase);
      assert.deepEqual(drawn.buttons, [
        ["Log 10 Squats", "Log 10 squats", !enabled],
        ["Dismiss", "Dismiss reminder", !enabled],
      ]);
      const hiddenButtons = ["walkingIn", "hidingHud", "walkingOut"].includes(phase);
      assert.equal(drawn.buttonsOpacity, hiddenButtons ? "0" : "1", phase);
    }
    await shell.push("reminder-animation-command", command(A, "hidden"));
    const hidden = await page.evaluate(() => {
      const panel = document.querySelector("section");
      return {
        phase: panel.dataset.phase,
        visibility: getComputedStyle(panel).visibility,
        disabled: [...panel.querySelectorAll("button")].map((button) => button.disabled),
      };
    });
    assert.deepEqual(hidden, { phase: "hidden", visibility: "hidden", disabled: [true, true] });
    assert.equal(await page.getByRole("button").count(), 0, "nothing is offered while hidden");
  });

  test("every reminder and phase draws into the same elements", async () => {
    const { page, shell } = await open();
    await page.evaluate(() => {
      window.__made = 0;
      new MutationObserver((changes) => {
        for (const change of changes) window.__made += change.addedNodes.length;
      }).observe(document.getElementById("root"), { childList: true, subtree: true });
    });
    const cycle = ["walkingIn", "revealingHud", "squatting", "idle", "hidingHud", "walkingOut"];
    // WebKit keeps a decoded copy of the sheet for every sprite animation started on the figure.
    const sameSpriteAnimation = () =>
      page.evaluate(() => {
        const [animation] = document.querySelector("[data-testid=pixel-character]").getAnimations();
        window.__first ??= animation;
        return animation === window.__first;
      });
    for (const reminder of [A, B, A]) {
      for (const phase of cycle) {
        await shell.push("reminder-animation-command", command(reminder, phase));
        assert.ok(await sameSpriteAnimation(), `${phase} plays the figure's one sprite animation`);
      }
      await shell.push("reminder-animation-command", command(reminder, "hidden"));
    }
    assert.equal(
      await page.evaluate(() => window.__made),
      1,
      "only the first reminder made the panel",
    );
    assert.equal(await drawnPhase(page), "hidden");
  });

  test("a repeated command keeps the running animations; a new phase or reminder starts them afresh", async () => {
    const { page, shell } = await open();
    // Each animation is held at 700 ms; a restarted one stands at 0.
    const seekAndPush = async (next) => {
      await page.evaluate(() =>
        document.getAnimations().forEach((animation) => {
          animation.pause();
          animation.currentTime = 700;
        }),
      );
      await shell.push("reminder-animation-command", next);
      return page.evaluate(() =>
        document
          .getAnimations()
          .map((animation) => [animation.animationName, animation.currentTime]),
      );
    };
    await shell.push("reminder-animation-command", command(A, "squatting"));
    assert.deepEqual(await seekAndPush(command(A, "squatting", { characterSize: "small" })), [
      ["pixel-sprite-sixteen-frames", 700],
    ]);
    assert.deepEqual(await seekAndPush(command(A, "idle")), [["pixel-sprite-sixteen-frames", 0]]);
    await shell.push("reminder-animation-command", command(A, "walkingOut"));
    assert.deepEqual(await seekAndPush(command(B, "walkingIn")), [
      ["reminder-walk-in", 0],
      ["pixel-sprite-sixteen-frames", 0],
    ]);
    await shell.push("reminder-animation-command", command(B, "hidden"));
    assert.deepEqual(await seekAndPush(command(A, "walkingIn")), [
      ["reminder-walk-in", 0],
      ["pixel-sprite-sixteen-frames", 0],
    ]);
  });

  test("the panel walks in from the right by its entry offset and out by 115 % of its width", async () => {
    const panelMotion = (page, time) =>
      page.evaluate((at) => {
        const panel = document.querySelector("section");
        const [animation] = panel
          .getAnimations()
          .filter((entry) => entry.animationName.startsWith("reminder-"));
        animation.pause();
        animation.currentTime = at;
        const { duration, fill } = animation.effect.getTiming();
        // A CSS animation's timing function applies between its keyframes.
        const easing = animation.effect.getKeyframes()[0].easing;
        return {
          name: animation.animationName,
          duration,
          easing,
          fill,
          transform: getComputedStyle(panel).transform,
        };
      }, time);
    for (const [size, offset] of [
      ["big", 256],
      ["small", 192],
    ]) {
      const { page, shell } = await open({ size });
      await shell.push(
        "reminder-animation-command",
        command(A, "walkingIn", { characterSize: size }),
      );
      assert.deepEqual(await panelMotion(page, 0), {
        name: "reminder-walk-in",
        duration: 1400,
        easing: "linear",
        fill: "both",
        transform: `matrix(1, 0, 0, 1, ${offset}, 0)`,
      });
      assert.equal((await panelMotion(page, 1400)).transform, "matrix(1, 0, 0, 1, 0, 0)");
      await shell.push(
        "reminder-animation-command",
        command(A, "walkingOut", { characterSize: size }),
      );
      const walkOut = await panelMotion(page, 1400);
      assert.deepEqual(
        { ...walkOut, transform: undefined },
        {
          name: "reminder-walk-out",
          duration: 1400,
          easing: "cubic-bezier(0.7, 0, 0.78, 0.2)",
          fill: "both",
          transform: undefined,
        },
      );
      const shift = Number(/matrix\(1, 0, 0, 1, ([\d.]+), 0\)/.exec(walkOut.transform)?.[1]);
      assert.ok(Math.abs(shift - 288 * 1.15) < 0.01, walkOut.transform);
    }
  });

  test("drawn by a compositing engine, the page has no background of its own and never scrolls", async () => {
    const { page, shell } = await open();
    await shell.push("reminder-animation-command", command(A, "idle"));
    const styles = await page.evaluate(() =>
      [document.documentElement, document.body, document.getElementById("root")].map((element) => {
        const style = getComputedStyle(element);
        return [style.backgroundColor, style.overflow];
      }),
    );
    assert.deepEqual(styles, Array(3).fill(["rgba(0, 0, 0, 0)", "hidden"]));
  });
});
