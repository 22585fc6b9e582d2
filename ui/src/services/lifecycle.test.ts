import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Lifecycle, type LifecycleServices } from "./lifecycle";

const deferred = <T = void>() => {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
};

let lines: string[];
beforeEach(() => {
  lines = [];
  for (const channel of ["log", "warn", "error"] as const)
    vi.spyOn(console, channel).mockImplementation((...args: unknown[]) => void lines.push(args.map(String).join(" ")));
});
afterEach(() => vi.restoreAllMocks());

function services(over: Partial<LifecycleServices> = {}, autoConnect = false) {
  const link = {
    shouldAutoConnect: vi.fn(async () => autoConnect),
    connect: vi.fn(async () => {}),
    disconnect: vi.fn(async () => {}),
  };
  const s: LifecycleServices = {
    updateActualTheme: vi.fn(),
    initializeTwitchAuth: vi.fn(() => vi.fn()),
    initializeOBSWebSocket: vi.fn(() => vi.fn()),
    cleanupHotkeyTimers: vi.fn(),
    link,
    ...over,
  };
  return { s, link };
}

const boom = () => {
  throw new Error("boom");
};

describe("start", () => {
  it.each([
    {
      name: "no stored token: no connection attempt",
      over: {},
      autoConnect: false,
      connects: 0,
      expect: ["[Lifecycle] MOX service ready (auto-connect disabled)"],
      cleanups: 2,
    },
    {
      name: "auto-connect: started, never reported as connected",
      over: {},
      autoConnect: true,
      connects: 1,
      expect: ["[Lifecycle] MOX service auto-connect started"],
      cleanups: 2,
    },
    {
      name: "a failing connect still completes the start",
      over: {},
      failConnect: true,
      autoConnect: true,
      connects: 1,
      expect: ["[Lifecycle] MOX connection failed: Error: refused"],
      cleanups: 2,
    },
    {
      name: "a throwing Twitch initialiser: OBS is not set up and no callback is kept",
      over: { initializeTwitchAuth: boom },
      autoConnect: false,
      connects: 0,
      obsCalls: 0,
      expect: ["[Lifecycle] External services failed: Error: boom"],
      cleanups: 0,
    },
    {
      name: "a throwing OBS initialiser keeps the Twitch callback",
      over: { initializeOBSWebSocket: boom },
      autoConnect: false,
      connects: 0,
      expect: ["[Lifecycle] External services failed: Error: boom"],
      cleanups: 1,
    },
    {
      name: "a throwing theme step does not stop the others",
      over: { updateActualTheme: boom },
      autoConnect: false,
      connects: 0,
      expect: ["[Lifecycle] Theme init failed: Error: boom", "[Lifecycle] External services (Twitch, OBS) initialized"],
      cleanups: 2,
    },
    {
      name: "absent initialisers are logged and skipped",
      over: { initializeTwitchAuth: undefined, initializeOBSWebSocket: undefined },
      autoConnect: false,
      connects: 0,
      expect: ["[Lifecycle] Twitch sign-in not available, skipping", "[Lifecycle] OBS not available, skipping"],
      cleanups: 0,
    },
  ])("$name", async (c) => {
    const { s, link } = services(c.over as Partial<LifecycleServices>, c.autoConnect);
    if ("failConnect" in c) link.connect.mockRejectedValueOnce(new Error("refused"));
    const obs = s.initializeOBSWebSocket as ReturnType<typeof vi.fn> | undefined;
    const lifecycle = new Lifecycle(() => s);
    expect(lifecycle.isReady()).toBe(false);
    await lifecycle.init();
    expect(link.connect).toHaveBeenCalledTimes(c.connects);
    if (c.connects) expect(link.connect).toHaveBeenCalledWith();
    if ("obsCalls" in c) expect(obs).toHaveBeenCalledTimes(c.obsCalls as number);
    for (const line of c.expect) expect(lines).toContain(line);
    expect(lines.some((l) => l.includes("auto-connected"))).toBe(false);
    expect(lines[0]).toBe("[Lifecycle] Starting app initialization...");
    expect(lines.at(-1)).toBe("[Lifecycle] App initialization complete");
    expect(lifecycle.cleanupFunctions).toHaveLength(c.cleanups);
    expect(lifecycle.isReady()).toBe(true);
  });
});

describe("clean-up", () => {
  it("disconnects, stops the timers, then awaits every callback in order past failures", async () => {
    const order: string[] = [];
    const { s, link } = services({
      cleanupHotkeyTimers: () => order.push("timers"),
      initializeTwitchAuth: () => async () => {
        order.push("twitch");
        throw new Error("twitch gone");
      },
      initializeOBSWebSocket: () => () => void order.push("obs"),
    });
    link.disconnect.mockImplementation(async () => void order.push("disconnect"));
    const lifecycle = new Lifecycle(() => s);
    await lifecycle.init();
    await lifecycle.cleanup();
    expect(order).toEqual(["disconnect", "timers", "twitch", "obs"]);
    expect(lines).toContain("[Lifecycle] External service cleanup failed: Error: twitch gone");
    expect(lines.at(-1)).toBe("[Lifecycle] App cleanup complete");
    expect(lifecycle.cleanupFunctions).toEqual([]);
    expect(lifecycle.isReady()).toBe(false);
  });

  it("goes on past a failing disconnect and a throwing timer clean-up", async () => {
    const callback = vi.fn();
    const { s, link } = services({ cleanupHotkeyTimers: boom, initializeOBSWebSocket: () => callback });
    link.disconnect.mockRejectedValueOnce(new Error("socket stuck"));
    const lifecycle = new Lifecycle(() => s);
    await lifecycle.init();
    await lifecycle.cleanup();
    expect(lines).toContain("[Lifecycle] MOX cleanup failed: Error: socket stuck");
    expect(lines).toContain("[Lifecycle] Hotkey timer cleanup failed: Error: boom");
    expect(callback).toHaveBeenCalledTimes(1);
  });

  it("a new start waits for the previous clean-up, so the old stop calls cannot undo it", async () => {
    const old = services({}, true);
    const stopping = deferred();
    old.link.disconnect.mockReturnValue(stopping.promise);
    const first = new Lifecycle(() => old.s);
    await first.init();
    const cleaning = first.cleanup();

    const fresh = services({}, true);
    const second = new Lifecycle(() => fresh.s);
    const starting = second.init();
    await new Promise((r) => setTimeout(r, 0));
    expect(fresh.link.shouldAutoConnect).not.toHaveBeenCalled();
    expect(fresh.link.connect).not.toHaveBeenCalled();

    stopping.resolve();
    await cleaning;
    await starting;
    expect(fresh.link.connect).toHaveBeenCalledTimes(1);
  });

  it("a clean-up during a start waits for it, so the start cannot connect after the disconnect", async () => {
    const { s, link } = services({}, true);
    const answer = deferred<boolean>();
    link.shouldAutoConnect.mockReturnValue(answer.promise);
    const lifecycle = new Lifecycle(() => s);
    const starting = lifecycle.init();
    const cleaning = lifecycle.cleanup();
    await new Promise((r) => setTimeout(r, 0));
    expect(link.disconnect).not.toHaveBeenCalled();
    answer.resolve(true);
    await Promise.all([starting, cleaning]);
    expect(link.connect.mock.invocationCallOrder[0]).toBeLessThan(link.disconnect.mock.invocationCallOrder[0]);
    expect(lifecycle.isReady()).toBe(false);
  });
});
