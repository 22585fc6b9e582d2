// A stand-in for the page's bridge door in unit tests: commands answered by a table, events
// delivered by name, and sockets of the shell's WebSocket client opened by the test.
import type { BridgeEvent, EventHandler } from "../platform/types";
import type { MessageListener, WebSocketMessage } from "../platform/websocket";

type Answer = (args: Record<string, unknown>) => unknown;

export class FakePlatform {
  answers = new Map<string, Answer>();
  calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  handlers = new Map<string, EventHandler[]>();
  secrets = new Map<string, string>();

  constructor() {
    this.reset();
  }

  reset() {
    this.answers = new Map();
    this.calls = [];
    this.handlers = new Map();
    this.secrets = new Map();
    this.answers.set("plugin:credentials|save", (a) => void this.secrets.set(String(a.key), String(a.value)));
    this.answers.set("plugin:credentials|load", (a) => this.secrets.get(String(a.key)) ?? null);
    this.answers.set("plugin:credentials|delete", (a) => void this.secrets.delete(String(a.key)));
  }

  invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    return answer ? answer(args) : null;
  };

  listen = async (event: string, handler: EventHandler): Promise<() => void> => {
    const list = this.handlers.get(event) ?? [];
    list.push(handler);
    this.handlers.set(event, list);
    return () => {
      const at = list.indexOf(handler);
      if (at >= 0) list.splice(at, 1);
    };
  };

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.handlers.get(event) ?? [])]) h({ event, payload } as BridgeEvent);
  }

  listenerCount(event: string): number {
    return this.handlers.get(event)?.length ?? 0;
  }

  commands(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

class FakeSocketImpl {
  static opened: FakeSocketImpl[] = [];
  static pending: Array<{ url: string; resolve: (s: FakeSocketImpl) => void; reject: (e: unknown) => void }> = [];
  /** When set, `connect` waits for the test to settle it through `pending`. */
  static manual = false;
  static nextId = 1;

  listeners: MessageListener[] = [];
  sent: string[] = [];
  closed = false;
  failSends = false;

  constructor(readonly url: string, readonly id = FakeSocketImpl.nextId++) {}

  static reset() {
    FakeSocketImpl.opened = [];
    FakeSocketImpl.pending = [];
    FakeSocketImpl.manual = false;
  }

  static connect(url: string): Promise<FakeSocketImpl> {
    if (!FakeSocketImpl.manual) {
      const s = new FakeSocketImpl(url);
      FakeSocketImpl.opened.push(s);
      return Promise.resolve(s);
    }
    return new Promise((resolve, reject) => FakeSocketImpl.pending.push({ url, resolve, reject }));
  }

  static open(index = 0): FakeSocketImpl {
    const p = FakeSocketImpl.pending.splice(index, 1)[0];
    const s = new FakeSocketImpl(p.url);
    FakeSocketImpl.opened.push(s);
    p.resolve(s);
    return s;
  }

  addListener(listener: MessageListener) {
    this.listeners.push(listener);
    return () => void this.listeners.splice(this.listeners.indexOf(listener), 1);
  }

  async send(text: string) {
    if (this.failSends) throw new Error("send failed");
    this.sent.push(text);
  }

  async disconnect() {
    this.closed = true;
  }

  deliver(message: WebSocketMessage) {
    for (const l of [...this.listeners]) l(message);
  }

  answer(messageType: string, data: unknown, requestID = "x") {
    this.deliver({ type: "Text", data: JSON.stringify({ apiName: "VTubeStudioPublicAPI", apiVersion: "1.0", requestID, messageType, data }) });
  }

  requests(): Array<{ requestID: string; messageType: string; data: Record<string, unknown> }> {
    return this.sent.map((t) => JSON.parse(t));
  }

  types(): string[] {
    return this.requests().map((r) => r.messageType);
  }
}

export const flush = async (rounds = 5) => {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0));
};

// Mocked modules survive vi.resetModules(), so every module generation shares one fake.
const shared = globalThis as unknown as { __fakePlatform?: FakePlatform; __fakeSocket?: typeof FakeSocketImpl };
export const platform = (shared.__fakePlatform ??= new FakePlatform());
export const FakeSocket = (shared.__fakeSocket ??= FakeSocketImpl);
export type FakeSocket = FakeSocketImpl;
