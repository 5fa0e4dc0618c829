import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShellBridge, ShellEvent } from "../../src/shared/bridge";
import * as client from "../../src/shared/client";

// A bridge double with the shell's shape: it records every invoke and keeps the callbacks.
function fakeBridge(answer: (command: string, args: Record<string, unknown>) => Promise<unknown>) {
  const calls: { command: string; args: Record<string, unknown>; options: unknown }[] = [];
  const callbacks = new Map<number, (event: ShellEvent) => void>();
  const order: string[] = [];
  let nextCallback = 1;
  const bridge: ShellBridge = {
    invoke(command, args, options) {
      calls.push({ command, args, options });
      order.push(`invoke ${command}`);
      return answer(command, args);
    },
    registerCallback(callback) {
      callbacks.set(nextCallback, callback);
      return nextCallback++;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    eventListeners: {
      unregister(event, eventId) {
        order.push(`unregister ${event} ${eventId}`);
      },
    },
  };
  const deliver = (handlerId: number, event: string, payload: unknown) =>
    callbacks.get(handlerId)?.({ event, id: 7, payload });
  return { bridge, calls, callbacks, order, deliver };
}

let shell: ReturnType<typeof fakeBridge>;
beforeEach(() => {
  shell = fakeBridge(async (command) => (command === "plugin:event|listen" ? 41 : null));
  vi.stubGlobal("window", { __shell: shell.bridge });
});
afterEach(() => vi.unstubAllGlobals());

describe("command methods", () => {
  const settings = {
    schemaVersion: 1,
    activeDays: [1, 2],
    startMinutes: 540,
    endMinutes: 1020,
    intervalMinutes: 45,
    characterSize: "small" as const,
    launchAtLogin: false,
    onboardingCompleted: true,
  };
  const input = {
    prompt: "a runner",
    referenceBytes: null,
    referenceContentType: null,
    rightsConfirmed: true,
  };
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["getDashboard", client.getDashboard, "get_dashboard_snapshot", {}],
    [
      "getCurrentReminderAnimationCommand",
      client.getCurrentReminderAnimationCommand,
      "get_current_reminder_animation_command",
      {},
    ],
    ["saveSettings", () => client.saveSettings(settings), "save_settings", { settings }],
    ["logManualSquats", client.logManualSquats, "log_manual_squats", {}],
    [
      "respondToReminder",
      () => client.respondToReminder("r-1", "dismiss"),
      "respond_to_reminder",
      { reminderId: "r-1", response: "dismiss" },
    ],
    ["pauseUntilTomorrow", client.pauseUntilTomorrow, "pause_until_tomorrow", {}],
    ["resumeReminders", client.resumeReminders, "resume_reminders", {}],
    ["playReminderPreview", client.playReminderPreview, "play_reminder_preview", {}],
    [
      "setLaunchAtLogin",
      () => client.setLaunchAtLogin(true),
      "set_launch_at_login",
      { enabled: true },
    ],
    ["getLaunchAtLogin", client.getLaunchAtLogin, "get_launch_at_login", {}],
    ["showMainWindow", client.showMainWindow, "show_main_window", {}],
    ["hideMainWindow", client.hideMainWindow, "hide_main_window", {}],
    ["checkForUpdates", () => client.checkForUpdates(true), "check_for_updates", { manual: true }],
    ["getAvailableUpdate", client.getAvailableUpdate, "get_available_update", {}],
    ["installUpdate", () => client.installUpdate("0.2.0"), "install_update", { version: "0.2.0" }],
    [
      "getSelectedCharacterAssets",
      client.getSelectedCharacterAssets,
      "get_selected_character_assets",
      {},
    ],
    ["getCharacterSnapshot", client.getCharacterSnapshot, "get_character_snapshot", {}],
    [
      "getInstalledCharacterPreviews",
      client.getInstalledCharacterPreviews,
      "get_installed_character_previews",
      {},
    ],
    [
      "submitCharacterInputs",
      () => client.submitCharacterInputs("c-1", input),
      "submit_character_inputs",
      { characterId: "c-1", input },
    ],
    [
      "refreshCharacterStatus",
      () => client.refreshCharacterStatus("c-1"),
      "refresh_character_status",
      { characterId: "c-1" },
    ],
    [
      "requestCharacterReroll",
      () => client.requestCharacterReroll("c-1", input),
      "request_character_reroll",
      { characterId: "c-1", input },
    ],
    [
      "selectCharacterCandidate",
      () => client.selectCharacterCandidate("c-1", "k-2"),
      "select_character_candidate",
      { characterId: "c-1", candidateId: "k-2" },
    ],
    [
      "selectInstalledCharacter",
      () => client.selectInstalledCharacter("c-1"),
      "select_installed_character",
      { characterId: "c-1" },
    ],
  ];

  it.each(cases)(
    "%s sends exactly its command name and argument object",
    async (_, call, command, args) => {
      await call();
      expect(shell.calls).toHaveLength(1);
      expect(shell.calls[0]!.command).toBe(command);
      expect(Object.keys(shell.calls[0]!.args)).toEqual(Object.keys(args));
      expect(shell.calls[0]!.args).toStrictEqual(args);
      expect(shell.calls[0]!.options).toBeUndefined();
    },
  );

  it("rejects with what the backend answered, unchanged", async () => {
    const error = { code: "storage", message: "failed to log squats: disk full" };
    vi.stubGlobal("window", { __shell: fakeBridge(() => Promise.reject(error)).bridge });
    await expect(client.logManualSquats()).rejects.toBe(error);
    vi.stubGlobal("window", { __shell: fakeBridge(() => Promise.reject("not allowed")).bridge });
    await expect(client.getDashboard()).rejects.toBe("not allowed");
  });

  it("rejects instead of throwing when the page has no bridge", async () => {
    vi.stubGlobal("window", {});
    await expect(client.getDashboard()).rejects.toThrow("page bridge is not available");
  });
});

describe("events", () => {
  it("listens with the registered handler for any target and passes only the payload on", async () => {
    const handler = vi.fn();
    await client.onReminderAnimationCommand(handler);
    const [listen] = shell.calls;
    expect(listen).toEqual({
      command: "plugin:event|listen",
      args: {
        event: "reminder-animation-command",
        target: { kind: "Any" },
        handler: expect.any(Number),
      },
      options: undefined,
    });
    shell.deliver(listen!.args.handler as number, "reminder-animation-command", { phase: "idle" });
    expect(handler).toHaveBeenCalledWith({ phase: "idle" });
  });

  it.each([
    ["onDashboardChanged", client.onDashboardChanged, "dashboard-changed"],
    ["onUpdateAvailable", client.onUpdateAvailable, "update-available"],
    ["onApplicationWarning", client.onApplicationWarning, "application-warning"],
    ["onCharacterLibraryChanged", client.onCharacterLibraryChanged, "character-library-changed"],
    ["onCharacterStateChanged", client.onCharacterStateChanged, "character-state-changed"],
    ["onCharacterResumeError", client.onCharacterResumeError, "character-resume-error"],
  ] as const)("%s subscribes to %s", async (_, subscribe, event) => {
    await subscribe(() => undefined);
    expect(shell.calls[0]!.args.event).toBe(event);
  });

  it("a refused listen rejects, yields no unsubscribe function and keeps no callback", async () => {
    shell = fakeBridge(() => Promise.reject("event.listen not allowed on window reminder"));
    vi.stubGlobal("window", { __shell: shell.bridge });
    const subscription = client.onCharacterLibraryChanged(() => undefined);
    await expect(subscription).rejects.toBe("event.listen not allowed on window reminder");
    expect(shell.callbacks.size).toBe(0);
  });

  it("unsubscribing forgets the handler first, then unlistens with the answered event id", async () => {
    const handler = vi.fn();
    const unsubscribe = await client.onDashboardChanged(handler);
    const handlerId = shell.calls[0]!.args.handler as number;
    await unsubscribe();
    expect(shell.order).toEqual([
      "invoke plugin:event|listen",
      "unregister dashboard-changed 41",
      "invoke plugin:event|unlisten",
    ]);
    expect(shell.calls[1]!.args).toStrictEqual({ event: "dashboard-changed", eventId: 41 });
    shell.deliver(handlerId, "dashboard-changed", { late: true });
    expect(handler).not.toHaveBeenCalled();
  });

  it("emits the two page events with their payloads", async () => {
    await expect(client.emitReminderPanelHidden("r-9")).resolves.toBeUndefined();
    await client.emitApplicationWarning("Could not load");
    expect(shell.calls.map((call) => call.args)).toStrictEqual([
      { event: "reminder-panel-hidden", payload: { reminderId: "r-9" } },
      { event: "application-warning", payload: "Could not load" },
    ]);
    expect(shell.calls.every((call) => call.command === "plugin:event|emit")).toBe(true);
  });
});

describe("built-in characters", () => {
  it("lists Athlete Two first, as the default, then Athlete One", () => {
    expect(client.BUILTIN_CHARACTERS).toEqual([
      { id: "pelmoranth-athlete-two", name: "Athlete Two" },
      { id: "pelmoranth-athlete-one", name: "Athlete One" },
    ]);
    expect(client.DEFAULT_BUILTIN_CHARACTER_ID).toBe("pelmoranth-athlete-two");
  });

  it.each([
    ["pelmoranth-athlete-two", true],
    ["pelmoranth-athlete-one", true],
    ["3f1c2a7e-9b0d-4e55-8a61-2c7d9e0b4f13", false],
    ["pelmoranth-athlete-three", false],
    ["", false],
  ])("isBuiltinCharacterId(%j) is %s", (id, expected) => {
    expect(client.isBuiltinCharacterId(id)).toBe(expected);
  });
});
