// What the pages never show: the feeds letting go when their page is taken down.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UpdateWatcher } from "../../src/dashboard/update/updateWatcher";
import { SelectedCharacterFeed } from "../../src/reminder/characterFeed";
import { ReminderCommandFeed } from "../../src/reminder/commandFeed";
import type { ReminderAnimationCommand, UpdateSnapshot } from "../../src/shared/records";

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const walkingOut: ReminderAnimationCommand = {
  reminderId: "0a3f6c1e-5b2d-4c8e-9f10-6d7e8a9b0c1d",
  phase: "walkingOut",
  preview: true,
  characterSize: "big",
  squatCycles: 0,
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("ReminderCommandFeed when unmounted", () => {
  it("releases a subscription granted after unmounting and never reads", async () => {
    const listen = deferred<() => Promise<void>>();
    const unsubscribe = vi.fn(async () => undefined);
    const client = {
      onReminderAnimationCommand: vi.fn(() => listen.promise),
      getCurrentReminderAnimationCommand: vi.fn(async () => null),
      respondToReminder: vi.fn(async () => null),
      emitReminderPanelHidden: vi.fn(async () => undefined),
    };
    const feed = new ReminderCommandFeed(client, () => undefined);
    feed.mount();
    feed.unmount();
    listen.resolve(unsubscribe);
    await vi.runAllTimersAsync();
    expect(unsubscribe).toHaveBeenCalledOnce();
    expect(client.getCurrentReminderAnimationCommand).not.toHaveBeenCalled();
  });

  it("cancels its timers, unsubscribes, and ignores commands pushed to the old handler", async () => {
    const unsubscribe = vi.fn(async () => undefined);
    let push: (command: ReminderAnimationCommand) => void = () => undefined;
    const views: unknown[] = [];
    const client = {
      onReminderAnimationCommand: vi.fn(
        async (handler: (command: ReminderAnimationCommand) => void) => {
          push = handler;
          return unsubscribe;
        },
      ),
      getCurrentReminderAnimationCommand: vi.fn(async () => walkingOut),
      respondToReminder: vi.fn(async () => null),
      emitReminderPanelHidden: vi.fn(async () => undefined),
    };
    const feed = new ReminderCommandFeed(client, (view) => views.push(view));
    feed.mount();
    await vi.advanceTimersByTimeAsync(0);
    expect(views).toHaveLength(1);
    feed.unmount();
    push({ ...walkingOut, phase: "hidden" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(unsubscribe).toHaveBeenCalledOnce();
    expect(client.emitReminderPanelHidden).not.toHaveBeenCalled();
    expect(views).toHaveLength(1);
  });
});

describe("SelectedCharacterFeed when unmounted", () => {
  it("stops retrying its subscription and drops a late answer", async () => {
    const load = deferred<never>();
    const client = {
      getSelectedCharacterAssets: vi.fn(() => load.promise),
      onCharacterLibraryChanged: vi.fn(async () => Promise.reject(new Error("not allowed"))),
      emitApplicationWarning: vi.fn(async () => undefined),
    };
    const onCharacter = vi.fn();
    const feed = new SelectedCharacterFeed(client, onCharacter);
    feed.mount();
    await vi.advanceTimersByTimeAsync(0);
    feed.unmount();
    load.reject(new Error("gone"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(client.onCharacterLibraryChanged).toHaveBeenCalledOnce();
    expect(onCharacter).not.toHaveBeenCalled();
    expect(client.emitApplicationWarning).not.toHaveBeenCalled();
  });
});

describe("UpdateWatcher when unmounted", () => {
  it("stops polling and retrying, releases its subscription and publishes nothing", async () => {
    const queued: UpdateSnapshot = {
      update: { version: "0.2.0", body: null, date: null },
      installStatus: "deferredUntilReminder",
      error: null,
      revision: 1,
    };
    const unsubscribe = vi.fn(async () => undefined);
    const client = {
      onUpdateAvailable: vi.fn(async () => unsubscribe),
      onApplicationWarning: vi.fn(async () => Promise.reject(new Error("not allowed"))),
      getAvailableUpdate: vi.fn(async () => queued),
    };
    const onState = vi.fn();
    const watcher = new UpdateWatcher(client, onState);
    watcher.mount();
    await vi.advanceTimersByTimeAsync(600);
    expect(client.getAvailableUpdate.mock.calls.length).toBeGreaterThan(1);
    expect(client.onApplicationWarning.mock.calls.length).toBeGreaterThan(1);
    watcher.unmount();
    expect(vi.getTimerCount()).toBe(0);
    const [reads, attempts, states] = [
      client.getAvailableUpdate.mock.calls.length,
      client.onApplicationWarning.mock.calls.length,
      onState.mock.calls.length,
    ];
    await vi.advanceTimersByTimeAsync(5000);
    expect(unsubscribe).toHaveBeenCalledOnce();
    expect(client.getAvailableUpdate).toHaveBeenCalledTimes(reads);
    expect(client.onApplicationWarning).toHaveBeenCalledTimes(attempts);
    expect(onState).toHaveBeenCalledTimes(states);
  });
});
