import { describe, expect, it, vi } from "vitest";
import { createBridge, type BridgeHost } from "./bridge";
import { createBridgeProtocol } from "./bridge_protocol.js";
import { loopbackUrl, type SocketLike } from "./loopback_door";
import type { BridgeEvent, WindowBridge } from "./types";

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: Array<{ id: number; cmd: string; args: unknown }> = [];
  onopen: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  constructor(readonly url: string) {}
  send(text: string) {
    if (this.readyState !== 1) throw new Error("send before open");
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = 3;
    this.onclose?.({});
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  deliver(message: unknown) {
    this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
  }
}

function loopback(search = "?token=abc123") {
  const sockets: FakeSocket[] = [];
  const host: BridgeHost = { location: { protocol: "http:", host: "127.0.0.1:4321", search } };
  const bridge = createBridge(host, (url) => {
    const s = new FakeSocket(url);
    sockets.push(s);
    return s;
  });
  return { bridge, sockets };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("door choice", () => {
  it("uses the window's user script when it is there and opens no socket", async () => {
    const seen: Array<(e: BridgeEvent) => void> = [];
    const stop = vi.fn();
    const native: WindowBridge = {
      invoke: vi.fn(async (cmd: string) => (cmd === "get_platform" ? "linux" : null)),
      listen: vi.fn(async (_event: string, handler: (e: BridgeEvent) => void) => {
        seen.push(handler);
        return stop;
      }),
    };
    const open = vi.fn();
    const bridge = createBridge(
      { __KELVANE__: native, location: { protocol: "http:", host: "x", search: "?token=t" } },
      open,
    );

    expect(bridge.door().kind).toBe("window");
    await expect(bridge.invoke("get_platform")).resolves.toBe("linux");
    expect(native.invoke).toHaveBeenCalledWith("get_platform", {});

    const got: unknown[] = [];
    const unlisten = await bridge.listen("tick", (e) => got.push(e.payload));
    seen[0]({ event: "tick", payload: 7 });
    expect(got).toEqual([7]);
    unlisten();
    await flush();
    expect(stop).toHaveBeenCalledTimes(1);
    expect(open).not.toHaveBeenCalled();
  });

  it("passes the window door's refusal text through unchanged", async () => {
    const native: WindowBridge = {
      invoke: () => Promise.reject("Command nope not found"),
      listen: async () => () => {},
    };
    const bridge = createBridge({ __KELVANE__: native, location: { protocol: "http:", host: "", search: "" } });
    await expect(bridge.invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("uses the loopback socket without the user script", () => {
    const { bridge } = loopback();
    expect(bridge.door().kind).toBe("loopback");
  });
});

describe("loopback address", () => {
  it.each([
    [{ protocol: "http:", host: "127.0.0.1:5000", search: "?token=abc" }, "ws://127.0.0.1:5000/bridge?token=abc"],
    [{ protocol: "https:", host: "h:1", search: "?a=1&token=x%2By" }, "wss://h:1/bridge?token=x%2By"],
    [{ protocol: "http:", host: "h", search: "" }, null],
    [{ protocol: "http:", host: "h", search: "?token=" }, null],
  ])("%o -> %s", (location, url) => {
    expect(loopbackUrl(location)).toBe(url);
  });

  it("refuses calls when the page address has no token", async () => {
    const { bridge, sockets } = loopback("");
    await expect(bridge.invoke("get_platform")).rejects.toMatch(/token/);
    expect(sockets).toHaveLength(0);
  });
});

describe("loopback door", () => {
  it("holds calls until the socket opens, numbers them and matches replies by id", async () => {
    const { bridge, sockets } = loopback();
    const a = bridge.invoke("get_platform");
    const b = bridge.invoke("set_thing", { valueName: "x", count: 2 });
    expect(sockets).toHaveLength(1);
    const s = sockets[0];
    expect(s.url).toBe("ws://127.0.0.1:4321/bridge?token=abc123");
    expect(s.sent).toEqual([]);

    s.open();
    expect(s.sent).toEqual([
      { id: 1, cmd: "get_platform", args: {} },
      { id: 2, cmd: "set_thing", args: { valueName: "x", count: 2 } },
    ]);

    // Replies may come in any order; a stray id or junk changes nothing.
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    s.deliver("not json");
    s.deliver({ kind: "reply", id: 99, ok: true, result: "stray" });
    s.deliver({ kind: "reply", id: 2, ok: false, error: "invalid args `count` for command `set_thing`: bad" });
    s.deliver({ kind: "reply", id: 1, ok: true, result: "linux" });
    await expect(a).resolves.toBe("linux");
    await expect(b).rejects.toBe("invalid args `count` for command `set_thing`: bad");
    expect(warn).toHaveBeenCalled();

    const c = bridge.invoke("done_cmd");
    expect(s.sent[2]).toEqual({ id: 3, cmd: "done_cmd", args: {} });
    s.deliver({ kind: "reply", id: 3, ok: true, result: null });
    await expect(c).resolves.toBeNull();
    expect(sockets).toHaveLength(1);
  });

  it("delivers events by name to every listener until each unlistens", async () => {
    const { bridge, sockets } = loopback();
    const first: BridgeEvent[] = [];
    const second: unknown[] = [];
    const stopFirst = await bridge.listen("graph_changed", (e) => first.push(e));
    const onSecond = (e: BridgeEvent) => second.push(e.payload);
    await bridge.listen("graph_changed", onSecond);
    expect(sockets).toHaveLength(1); // listening alone opens the socket
    const s = sockets[0];
    s.open();

    s.deliver({ kind: "event", event: "graph_changed", payload: { n: 1 } });
    s.deliver({ kind: "event", event: "other", payload: 5 });
    expect(first).toEqual([{ event: "graph_changed", payload: { n: 1 } }]);
    expect(second).toEqual([{ n: 1 }]);

    stopFirst();
    stopFirst(); // a second call must not remove another listener
    s.deliver({ kind: "event", event: "graph_changed", payload: 2 });
    expect(first).toHaveLength(1);
    expect(second).toEqual([{ n: 1 }, 2]);

    bridge.unlisten("graph_changed", onSecond);
    s.deliver({ kind: "event", event: "graph_changed", payload: 3 });
    expect(second).toEqual([{ n: 1 }, 2]);
  });

  it("keeps delivering to the other listeners when one throws", async () => {
    const { bridge, sockets } = loopback();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const got: unknown[] = [];
    await bridge.listen("e", () => {
      throw new Error("boom");
    });
    await bridge.listen("e", (ev) => got.push(ev.payload));
    sockets[0].open();
    sockets[0].deliver({ kind: "event", event: "e", payload: "p" });
    expect(got).toEqual(["p"]);
    expect(error).toHaveBeenCalled();
  });

  it("fails waiting calls when the socket closes and opens a new one on the next call", async () => {
    const { bridge, sockets } = loopback();
    const waiting = bridge.invoke("slow");
    sockets[0].open();
    sockets[0].close();
    await expect(waiting).rejects.toBe("Bridge connection closed");

    const next = bridge.invoke("get_platform");
    expect(sockets).toHaveLength(2);
    sockets[1].open();
    expect(sockets[1].sent).toEqual([{ id: 2, cmd: "get_platform", args: {} }]);
    sockets[1].deliver({ kind: "reply", id: 2, ok: true, result: "linux" });
    await expect(next).resolves.toBe("linux");
  });
});

describe("one decoding for both doors", () => {
  // The window door over the shared script, wired as the shell's page script wires it.
  function windowDoor() {
    const posted: Array<{ id: number }> = [];
    const protocol = createBridgeProtocol((text) => posted.push(JSON.parse(text)));
    const native: WindowBridge = { invoke: protocol.invoke, listen: async (e, fn) => protocol.subscribe(e, fn) };
    const bridge = createBridge({ __KELVANE__: native, location: { protocol: "http:", host: "", search: "" } });
    const deliver = (m: unknown) => protocol.receive(JSON.stringify(m));
    return { bridge, lastId: () => posted.at(-1)!.id, deliver, open: () => {} };
  }
  function loopbackDoor() {
    const { bridge, sockets } = loopback();
    bridge.door();
    return {
      bridge,
      lastId: () => sockets[0].sent.at(-1)!.id,
      deliver: (m: unknown) => sockets[0].deliver(m),
      open: () => sockets[0].open(),
    };
  }

  const replies: Array<[string, Record<string, unknown>, { value: unknown } | { error: unknown }]> = [
    ["no result", { ok: true }, { value: null }],
    ["a result", { ok: true, result: { a: 1 } }, { value: { a: 1 } }],
    ["an error text", { ok: false, error: "refused" }, { error: "refused" }],
    ["an error value", { ok: false, error: 42 }, { error: "42" }],
    ["no error", { ok: false }, { error: "undefined" }],
  ];

  it.each([
    ["window", windowDoor],
    ["loopback", loopbackDoor],
  ] as const)("the %s door settles each reply alike and fills a missing payload", async (_name, make) => {
    const door = make();
    const events: BridgeEvent[] = [];
    await door.bridge.listen("e", (e) => events.push(e));
    door.open();
    for (const [, reply, expected] of replies) {
      const call = door.bridge.invoke("cmd");
      door.deliver({ kind: "reply", id: door.lastId(), ...reply });
      if ("value" in expected) await expect(call).resolves.toEqual(expected.value);
      else await expect(call).rejects.toBe(expected.error);
    }
    door.deliver({ kind: "event", event: "e" });
    expect(events).toEqual([{ event: "e", payload: null }]);
  });
});
