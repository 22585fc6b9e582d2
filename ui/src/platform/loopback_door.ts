import type { BridgeEvent, Door, UnlistenFn } from "./types";

/** The parts of the browser WebSocket the loopback door uses (a fake in tests). */
export interface SocketLike {
  readonly readyState: number;
  send(text: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
}
export type SocketFactory = (url: string) => SocketLike;

const OPEN = 1;

interface Pending {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/** The bridge's WebSocket address for a page served at `location`, or null without a token. */
export function loopbackUrl(location: { protocol: string; host: string; search: string }): string | null {
  const token = new URLSearchParams(location.search).get("token");
  if (!token) return null;
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  return `${scheme}://${location.host}/bridge?token=${encodeURIComponent(token)}`;
}

/**
 * The loopback door: the same messages over one WebSocket. The socket is
 * opened on first use and again on the next use after it closed; calls made
 * before it opens wait in order.
 */
export class LoopbackDoor implements Door {
  readonly kind = "loopback" as const;
  private socket: SocketLike | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly queued: string[] = [];
  private readonly sinks = new Map<string, Set<(event: BridgeEvent) => void>>();

  constructor(
    private readonly url: string | null,
    private readonly open: SocketFactory,
  ) {}

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (this.url === null) return Promise.reject("Bridge token missing from the page address");
    const id = this.nextId++;
    const text = JSON.stringify({ id, cmd, args });
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.post(text);
    });
  }

  subscribe(event: string, sink: (event: BridgeEvent) => void): Promise<UnlistenFn> {
    let set = this.sinks.get(event);
    if (!set) this.sinks.set(event, (set = new Set()));
    set.add(sink);
    // Events arrive only while a socket is open.
    if (this.url !== null) this.connect();
    return Promise.resolve(() => {
      const current = this.sinks.get(event);
      if (!current) return;
      current.delete(sink);
      if (current.size === 0) this.sinks.delete(event);
    });
  }

  private post(text: string): void {
    const socket = this.connect();
    if (socket.readyState === OPEN) socket.send(text);
    else this.queued.push(text);
  }

  private connect(): SocketLike {
    if (this.socket) return this.socket;
    const socket = this.open(this.url as string);
    this.socket = socket;
    socket.onopen = () => {
      for (const text of this.queued.splice(0)) socket.send(text);
    };
    socket.onmessage = (ev) => this.receive(ev.data);
    socket.onclose = () => this.closed(socket);
    socket.onerror = () => this.closed(socket);
    return socket;
  }

  private closed(socket: SocketLike): void {
    if (this.socket !== socket) return;
    this.socket = null;
    this.queued.length = 0;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const p of waiting) p.reject("Bridge connection closed");
  }

  private receive(data: unknown): void {
    if (typeof data !== "string") return;
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      console.warn("[Bridge] Ignoring a message that is not JSON");
      return;
    }
    if (typeof message !== "object" || message === null) return;
    const m = message as Record<string, unknown>;
    if (m.kind === "reply" && typeof m.id === "number") {
      const p = this.pending.get(m.id);
      if (!p) return;
      this.pending.delete(m.id);
      if (m.ok === true) p.resolve(m.result ?? null);
      else p.reject(typeof m.error === "string" ? m.error : String(m.error));
    } else if (m.kind === "event" && typeof m.event === "string") {
      const set = this.sinks.get(m.event);
      if (!set) return;
      const event: BridgeEvent = { event: m.event, payload: m.payload ?? null };
      for (const sink of [...set]) sink(event);
    }
  }
}
