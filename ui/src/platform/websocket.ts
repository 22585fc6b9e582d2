import { invoke, listen } from "./index";
import type { UnlistenFn } from "./types";

/** A frame or state change of one socket, as the shell's WebSocket client reports it. */
export type WebSocketMessage =
  | { type: "Text"; data: string }
  | { type: "Binary"; data: number[] }
  | { type: "Ping"; data: number[] }
  | { type: "Pong"; data: number[] }
  | { type: "Close"; data: { code: number; reason: string } | null };

export type MessageListener = (message: WebSocketMessage) => void;

interface MessageEnvelope {
  id: number;
  message: WebSocketMessage;
}

export const CLOSE_BY_CLIENT = { code: 1000, reason: "Disconnected by client" } as const;

// Messages for an id that has no socket object yet (the event can overtake the connect reply).
const EARLY_LIMIT = 64;
const EARLY_IDS = 16;
const sockets = new Map<number, PageWebSocket>();
const early = new Map<number, WebSocketMessage[]>();
let routing: Promise<UnlistenFn> | null = null;

function route(envelope: MessageEnvelope | undefined): void {
  if (!envelope || typeof envelope.id !== "number" || !envelope.message) return;
  const socket = sockets.get(envelope.id);
  if (socket) {
    socket.deliver(envelope.message);
    return;
  }
  if (!early.has(envelope.id) && early.size >= EARLY_IDS) {
    // Ids of sockets this page already let go of: keep the oldest few out.
    early.delete(early.keys().next().value as number);
  }
  const queue = early.get(envelope.id) ?? [];
  if (queue.length < EARLY_LIMIT) queue.push(envelope.message);
  early.set(envelope.id, queue);
}

function ensureRouting(): Promise<UnlistenFn> {
  routing ??= listen<MessageEnvelope>("plugin:websocket:message", (event) => route(event.payload)).catch(
    (error) => {
      routing = null;
      throw error;
    },
  );
  return routing;
}

/** One socket of the shell's WebSocket client for the page. */
export class PageWebSocket {
  private listeners: MessageListener[] = [];
  private backlog: WebSocketMessage[] = [];
  private closed = false;

  private constructor(readonly id: number) {}

  /** Opens a socket; rejects with the shell's error text (refused, unreachable, handshake failed). */
  static async connect(url: string): Promise<PageWebSocket> {
    await ensureRouting();
    const id = await invoke<number>("plugin:websocket|connect", { url, config: null });
    const socket = new PageWebSocket(id);
    sockets.set(id, socket);
    socket.backlog = early.get(id) ?? [];
    early.delete(id);
    return socket;
  }

  /** Registers a listener; messages that came before the first listener are handed to it first. */
  addListener(listener: MessageListener): () => void {
    this.listeners.push(listener);
    if (this.backlog.length > 0) {
      const held = this.backlog;
      this.backlog = [];
      for (const message of held) this.deliver(message);
    }
    return () => {
      const at = this.listeners.indexOf(listener);
      if (at >= 0) this.listeners.splice(at, 1);
    };
  }

  send(text: string): Promise<void> {
    return this.sendMessage({ type: "Text", data: text });
  }

  /** Sends a close frame (1000, "Disconnected by client"); the socket is forgotten either way. */
  async disconnect(): Promise<void> {
    if (this.closed) return;
    this.forget();
    await invoke("plugin:websocket|send", { id: this.id, message: { type: "Close", data: CLOSE_BY_CLIENT } });
  }

  /** @internal */
  deliver(message: WebSocketMessage): void {
    if (this.listeners.length === 0) {
      this.backlog.push(message);
    } else {
      for (const listener of [...this.listeners]) listener(message);
    }
    if (message.type === "Close") this.forget();
  }

  private async sendMessage(message: WebSocketMessage): Promise<void> {
    if (this.closed) throw new Error("WebSocket is closed");
    await invoke("plugin:websocket|send", { id: this.id, message });
  }

  private forget(): void {
    this.closed = true;
    sockets.delete(this.id);
  }
}

/** Test hook: forget every socket and the event subscription. */
export function resetWebSocketsForTests(): void {
  sockets.clear();
  early.clear();
  routing = null;
}
