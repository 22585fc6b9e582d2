import { LoopbackDoor, loopbackUrl, type SocketFactory } from "./loopback_door";
import type { BridgeEvent, Door, EventHandler, UnlistenFn, WindowBridge } from "./types";
import { windowDoor } from "./window_door";

/** What the bridge needs of its surroundings; the browser's own by default. */
export interface BridgeHost {
  __KELVANE__?: WindowBridge;
  location: { protocol: string; host: string; search: string };
  WebSocket?: new (url: string) => unknown;
}

export interface Bridge {
  door(): Door;
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  unlisten(event: string, handler: EventHandler<never>): void;
}

/** The window's user script when present, else the loopback WebSocket. */
export function pickDoor(host: BridgeHost, open?: SocketFactory): Door {
  if (host.__KELVANE__) return windowDoor(host.__KELVANE__);
  const factory: SocketFactory =
    open ??
    ((url) => {
      if (!host.WebSocket) throw new Error("WebSocket is not available");
      return new host.WebSocket(url) as ReturnType<SocketFactory>;
    });
  return new LoopbackDoor(loopbackUrl(host.location), factory);
}

interface Subscription {
  handlers: EventHandler[];
  stop: Promise<UnlistenFn>;
}

/**
 * The page's one bridge. The door is chosen on first use, so the window's
 * user script (added at document start) is always seen. Each event name
 * holds one subscription on the door, shared by all its handlers.
 */
export function createBridge(host: BridgeHost, open?: SocketFactory): Bridge {
  let chosen: Door | null = null;
  const subscriptions = new Map<string, Subscription>();
  const door = () => (chosen ??= pickDoor(host, open));

  function deliver(name: string, event: BridgeEvent): void {
    const sub = subscriptions.get(name);
    if (!sub) return;
    for (const handler of [...sub.handlers]) {
      try {
        handler(event);
      } catch (error) {
        console.error(`[Bridge] Listener for event "${name}" failed:`, error);
      }
    }
  }

  function unlisten(event: string, handler: EventHandler<never>): void {
    const sub = subscriptions.get(event);
    if (!sub) return;
    const at = sub.handlers.indexOf(handler as EventHandler);
    if (at < 0) return;
    sub.handlers.splice(at, 1);
    if (sub.handlers.length > 0) return;
    subscriptions.delete(event);
    // A subscription that failed was already reported to the listen that made it.
    sub.stop.then((stop) => stop()).catch((error) => console.warn(`[Bridge] Unsubscribing from "${event}" failed:`, error));
  }

  async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    let sub = subscriptions.get(event);
    if (!sub) {
      const handlers: EventHandler[] = [];
      const stop = door().subscribe(event, (e) => deliver(event, e));
      sub = { handlers, stop };
      subscriptions.set(event, sub);
    }
    sub.handlers.push(handler as EventHandler);
    try {
      await sub.stop;
    } catch (error) {
      if (subscriptions.get(event) === sub) subscriptions.delete(event);
      throw error;
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      unlisten(event, handler as EventHandler<never>);
    };
  }

  return {
    door,
    invoke: <T>(cmd: string, args: Record<string, unknown> = {}) => door().invoke(cmd, args) as Promise<T>,
    listen,
    unlisten,
  };
}
