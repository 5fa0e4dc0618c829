// The desktop shell's page bridge, injected as the frozen global `window.__shell` before any
// page script runs. Only these operations are relied on; the shell owns their behaviour.

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellBridge {
  invoke(command: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
  registerCallback(callback: (event: ShellEvent) => void, once: boolean): number;
  unregisterCallback(id: number): void;
  eventListeners: { unregister(event: string, eventId: number): void };
}

declare global {
  interface Window {
    __shell?: ShellBridge;
  }
}

const missingBridge = "The desktop shell's page bridge is not available.";

export function shellBridge(): ShellBridge {
  const bridge = globalThis.window?.__shell;
  if (!bridge) throw new Error(missingBridge);
  return bridge;
}
