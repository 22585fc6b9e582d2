import { createBridge, type Bridge } from "./bridge";
import { testActions, testViews } from "./test_hook";
import type { EventHandler, UnlistenFn } from "./types";

export type { BridgeEvent, EventHandler, UnlistenFn } from "./types";

let shared: Bridge | null = null;
function bridge(): Bridge {
  if (shared) return shared;
  shared = createBridge(window as unknown as Parameters<typeof createBridge>[0]);
  // The end-to-end tests drive the bridge through this hook; the embedded window never has it.
  if (shared.door().kind === "loopback") {
    (window as unknown as Record<string, unknown>).__KELVANE_TEST__ = { invoke, listen, unlisten, views: testViews, actions: testActions };
  }
  return shared;
}

/** Calls a native command; rejects with the command's error text. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

/** Calls `handler` for every `event` the back end sends; resolves to its unlisten function. */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return bridge().listen<T>(event, handler);
}

export function unlisten(event: string, handler: EventHandler<never>): void {
  bridge().unlisten(event, handler);
}

/** Which door the page is using ("window" or "loopback"). */
export function doorKind(): "window" | "loopback" {
  return bridge().door().kind;
}
