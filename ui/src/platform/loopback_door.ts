import { createBridgeProtocol } from "./bridge_protocol.js";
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
  private readonly queued: string[] = [];
  private readonly protocol = createBridgeProtocol((text) => this.post(text));

  constructor(
    private readonly url: string | null,
    private readonly open: SocketFactory,
  ) {}

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (this.url === null) return Promise.reject("Bridge token missing from the page address");
    return this.protocol.invoke(cmd, args);
  }

  subscribe(event: string, sink: (event: BridgeEvent) => void): Promise<UnlistenFn> {
    const stop = this.protocol.subscribe(event, sink);
    // Events arrive only while a socket is open.
    if (this.url !== null) this.connect();
    return Promise.resolve(stop);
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
    socket.onmessage = (ev) => this.protocol.receive(ev.data);
    socket.onclose = () => this.closed(socket);
    socket.onerror = () => this.closed(socket);
    return socket;
  }

  private closed(socket: SocketLike): void {
    if (this.socket !== socket) return;
    this.socket = null;
    this.queued.length = 0;
    this.protocol.failAll("Bridge connection closed");
  }
}
