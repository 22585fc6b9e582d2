import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test/fake_platform";
import { instance, loadGraphSide, node, quietConsole } from "../test/graph_env";

let env: Awaited<ReturnType<typeof loadGraphSide>>;
let out: ReturnType<typeof quietConsole>;
beforeEach(async () => {
  out = quietConsole();
  env = await loadGraphSide();
});
afterEach(() => {
  vi.useRealTimers();
});

const fails = (text: string) => () => {
  throw text;
};

describe("graph activation", () => {
  it("sends nothing and stays off while VTube Studio is not connected", async () => {
    env.setConnected(false);
    env.instances.setState({ instances: [instance("a", true, [node("k", "keyboard-trigger", { shortcutKey: "Ctrl+A" })])] });
    await env.graph.getState().activateGraph();
    expect(env.sent()).toEqual([]);
    expect(env.graph.getState()).toMatchObject({ isActive: false, error: "Failed to activate graph processor: Failed to validate MOX connection" });
    expect(out.warn).toHaveBeenCalledWith("[Graph]", "Cannot activate graph processor: MOX is not connected");
  });

  it("starts the processor, waits 50 ms, sends every instance, then shortcuts, focus and parameter monitoring", async () => {
    vi.useFakeTimers();
    env.instances.setState({
      instances: [
        instance("a", true, [
          node("k", "keyboard-trigger", { shortcutKey: "Ctrl+A" }),
          node("p", "mox-parameter-trigger", { parameterId: "MouthOpen" }),
        ]),
        instance("b", false, [node("f", "windows-focus-trigger"), node("q", "mox-parameter-trigger", { parameterId: "EyeOpenLeft" })]),
      ],
    });
    const done = env.graph.getState().activateGraph();
    await vi.advanceTimersByTimeAsync(49);
    expect(env.sent()).toEqual(["activate_graph"]);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(env.sent()).toEqual([
      "activate_graph",
      "update_multi_instance_graph",
      "start_graph_keyboard_listener",
      "clear_all_graph_keyboard_shortcuts",
      "register_graph_keyboard_shortcut",
      "start_windows_focus_monitoring",
      "start_parameter_monitoring",
      "add_parameter_to_monitor",
    ]);
    const [{ multiGraph }] = env.platform.commands("update_multi_instance_graph") as Array<{ multiGraph: { instances: Array<{ id: string; is_active: boolean }> } }>;
    expect(multiGraph.instances.map((i) => [i.id, i.is_active])).toEqual([["a", true], ["b", false]]);
    // Parameters of inactive instances start the monitor but are not watched.
    expect(env.platform.commands("add_parameter_to_monitor")).toEqual([{ parameterName: "MouthOpen" }]);
    expect(env.graph.getState()).toMatchObject({ isActive: true, error: null });
  });

  it.each([
    ["activate_graph", false, "Failed to activate graph processor: no runtime", ["update_multi_instance_graph"]],
    ["update_multi_instance_graph", false, "Failed to activate graph processor: no runtime", ["start_graph_keyboard_listener"]],
    ["start_graph_keyboard_listener", true, null, ["clear_all_graph_keyboard_shortcuts", "register_graph_keyboard_shortcut"]],
  ])("when %s fails: active %s, error %s, and none of %j is sent", async (command, active, error, absent) => {
    env.platform.answers.set(command, fails("no runtime"));
    env.instances.setState({ instances: [instance("a", true, [node("k", "keyboard-trigger", { shortcutKey: "F1" })])] });
    await env.graph.getState().activateGraph();
    expect(env.graph.getState()).toMatchObject({ isActive: active, error });
    for (const cmd of absent) expect(env.sent()).not.toContain(cmd);
  });

  it.each([
    ["a windows-focus-trigger in an inactive instance", true, [instance("a", false, [node("f", "windows-focus-trigger")])]],
    ["only an app-focus-trigger", false, [instance("a", true, [node("f", "app-focus-trigger")])]],
    ["no focus node", false, [instance("a", true, [node("k", "keyboard-trigger")])]],
  ])("with %s, starts foreground-window monitoring: %s", async (_, started, instances) => {
    env.instances.setState({ instances });
    await env.graph.getState().activateGraph();
    expect(env.sent().includes("start_windows_focus_monitoring")).toBe(started);
  });
});

describe("graph deactivation", () => {
  const order = ["stop_graph_keyboard_listener", "stop_windows_focus_monitoring", "stop_parameter_monitoring", "deactivate_graph"];

  it.each([
    [null, false, null],
    ["stop_graph_keyboard_listener", false, null],
    ["stop_windows_focus_monitoring", false, null],
    ["deactivate_graph", true, "Failed to deactivate graph processor: busy"],
  ])("runs every step in order when %s fails; active %s, error %s", async (failing, active, error) => {
    env.graph.setState({ isActive: true });
    if (failing) env.platform.answers.set(failing, fails("busy"));
    await env.graph.getState().deactivateGraph();
    expect(env.sent()).toEqual(order);
    expect(env.graph.getState()).toMatchObject({ isActive: active, error });
  });
});

describe("keyboard shortcut registration", () => {
  it("registers each instance's own bindings once and skips empty, inactive and other nodes", async () => {
    const k = (id: string, data: Record<string, unknown>) => node(id, "keyboard-trigger", data);
    env.instances.setState({
      instances: [
        instance("one", true, [k("n", { shortcutKey: "Ctrl+A" }), k("n", { shortcutKey: "Ctrl+A" }), k("e", { shortcutKey: "" }), k("m", {})]),
        instance("two", true, [k("n", { shortcutKey: "Ctrl+A", continuousMode: true }), node("x", "delay", { shortcutKey: "F2" })]),
        instance("off", false, [k("z", { shortcutKey: "F3" })]),
      ],
    });
    await env.graph.getState().registerAllKeyboardShortcuts();
    expect(env.platform.commands("register_graph_keyboard_shortcut")).toEqual([
      { nodeId: "n", instanceId: "one", shortcutKey: "Ctrl+A", isContinuous: false },
      { nodeId: "n", instanceId: "two", shortcutKey: "Ctrl+A", isContinuous: true },
    ]);
    expect(out.warn).toHaveBeenCalledWith("[GraphStore] Skipping duplicate shortcut registration: Ctrl+A for node n");
    expect(out.log).toHaveBeenCalledWith("[GraphStore] Registered 2 keyboard shortcuts (2 unique)");
  });

  it("goes on after a refused clear and a refused registration, counting only what the back end took", async () => {
    env.platform.answers.set("clear_all_graph_keyboard_shortcuts", fails("not implemented"));
    env.platform.answers.set("register_graph_keyboard_shortcut", (a) => {
      if (a.nodeId === "bad") throw "Invalid key combination";
    });
    env.instances.setState({
      instances: [instance("a", true, [node("bad", "keyboard-trigger", { shortcutKey: "Hyper+Q" }), node("ok", "keyboard-trigger", { shortcutKey: "F1" })])],
    });
    await env.graph.getState().registerAllKeyboardShortcuts();
    expect(env.platform.commands("register_graph_keyboard_shortcut").map((a) => a.nodeId)).toEqual(["bad", "ok"]);
    expect(out.warn).toHaveBeenCalledWith("[GraphStore] Failed to register shortcut for node bad:", "Invalid key combination");
    expect(out.log).toHaveBeenCalledWith("[GraphStore] Registered 1 keyboard shortcuts (1 unique)");
  });
});

describe("highlights", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  const lit = () => env.graph.getState().triggeredNodes;
  const flagged = (id: string) => env.graph.getState().isInstanceTriggered(id);

  it("keeps a node lit for 2 s after its last trigger with one timer, and its instance 50 ms longer", async () => {
    env.instances.setState({ instances: [instance("a", true, [node("n", "delay")])] });
    env.graph.getState().triggerInstanceNode("a", "n");
    await vi.advanceTimersByTimeAsync(1500);
    env.graph.getState().triggerInstanceNode("a", "n");
    expect(vi.getTimerCount()).toBe(1);
    expect(lit()).toEqual(["n"]);
    await vi.advanceTimersByTimeAsync(1999);
    expect(lit()).toEqual(["n"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(lit()).toEqual([]);
    expect(flagged("a")).toBe(true);
    await vi.advanceTimersByTimeAsync(50);
    expect(flagged("a")).toBe(false);
    expect(env.graph.getState().nodeTimeouts.size).toBe(0);
  });

  it("keeps the instance flagged while another of its nodes is still lit", async () => {
    env.instances.setState({ instances: [instance("a", true, [node("n1", "delay"), node("n2", "delay")])] });
    env.graph.getState().triggerInstanceNode("a", "n1");
    await vi.advanceTimersByTimeAsync(1000);
    env.graph.getState().triggerInstanceNode("a", "n2");
    await vi.advanceTimersByTimeAsync(1050);
    expect([lit(), flagged("a")]).toEqual([["n2"], true]);
    await vi.advanceTimersByTimeAsync(1000);
    expect([lit(), flagged("a")]).toEqual([[], false]);
  });

  it("lights an unknown instance's node and an edge for 2 s each", async () => {
    env.graph.getState().triggerInstanceNode("ghost", "n");
    env.graph.getState().triggerEdge("e");
    env.graph.getState().triggerEdge("e");
    expect(env.graph.getState().triggeredEdges).toEqual(["e"]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(env.graph.getState().triggeredEdges).toEqual([]);
    await vi.advanceTimersByTimeAsync(50);
    expect([lit(), flagged("ghost")]).toEqual([[], false]);
  });

  it("gives a node cleared by hand and lit again its full 2 s", async () => {
    env.graph.getState().triggerNode("n");
    await vi.advanceTimersByTimeAsync(1000);
    env.graph.getState().clearTrigger("n");
    env.graph.getState().triggerNode("n");
    await vi.advanceTimersByTimeAsync(1999);
    expect(lit()).toEqual(["n"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(lit()).toEqual([]);
  });
});

describe("graph stores across a restart", () => {
  it("start with the processor off, no highlights and no selection, keeping the instances", async () => {
    env = await loadGraphSide({
      stored: {
        "graph-store": { state: { isActive: true, error: "old", triggeredNodes: ["n"], triggeredEdges: ["e"] }, version: 0 },
        "graph-instance-store": { state: { instances: [instance("a", true)], activeInstanceId: "a" }, version: 0 },
      },
    });
    expect(env.graph.getState()).toMatchObject({ isActive: false, error: null, triggeredNodes: [], triggeredEdges: [] });
    expect(env.instances.getState().activeInstanceId).toBeNull();
    expect(env.instances.getState().instances.map((i) => i.id)).toEqual(["a"]);
    env.instances.getState().setActiveInstance("a");
    expect(JSON.parse(localStorage.getItem("graph-instance-store")!).state.activeInstanceId).toBeNull();
    expect(JSON.parse(localStorage.getItem("graph-store")!)).toEqual({
      state: { triggeredNodes: [], triggeredEdges: [], isActive: false, error: null },
      version: 0,
    });
  });
});

describe("the VTube Studio session", () => {
  it("activates the graphs once the session is accepted and deactivates them when it ends", async () => {
    const { connectSession, loadService } = await import("../test/load_service");
    vi.resetModules();
    const session = await loadService();
    const { activateGraph, deactivateGraph } = await import("./session_steps");
    Object.assign(session.sessionServices, { activateGraph, deactivateGraph });
    await connectSession(session);
    await vi.waitFor(() => expect(out.log).toHaveBeenCalledWith("[Graph] Graph processor activated successfully"));
    expect(session.platform.commands("activate_graph")).toHaveLength(1);
    await session.svc.disconnect();
    await flush();
    expect(session.platform.commands("deactivate_graph")).toHaveLength(1);
  });
});
