/** An event the back end broadcast to every page. */
export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;

/** What the window's user script puts on `window.__KELVANE__`. */
export interface WindowBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<UnlistenFn>;
  unlisten?(...args: unknown[]): unknown;
}

/**
 * One way into the native side. `subscribe` delivers every broadcast event
 * to one sink; filtering by name happens above the door.
 */
export interface Door {
  readonly kind: "window" | "loopback";
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  subscribe(event: string, sink: (event: BridgeEvent) => void): Promise<UnlistenFn>;
}
