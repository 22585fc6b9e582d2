import { beforeEach, describe, expect, it } from "vitest";
import { instance, loadGraphSide, node, quietConsole } from "../test/graph_env";
import { MEMBER_NAMES } from "../test/member_names";

let env: Awaited<ReturnType<typeof loadGraphSide>>;
let out: ReturnType<typeof quietConsole>;
beforeEach(async () => {
  out = quietConsole();
  env = await loadGraphSide();
});

const DEACTIVATION = ["stop_graph_keyboard_listener", "stop_windows_focus_monitoring", "stop_parameter_monitoring", "deactivate_graph"];
const keyboard = (id: string) => node(id, "keyboard-trigger", { shortcutKey: "F1" });

describe("graph instance store", () => {
  it("creates instances with random version 4 ids and sends nothing", () => {
    const a = env.instances.getState().createInstance("Scenes");
    const b = env.instances.getState().createInstance("Scenes");
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(a.id).not.toBe(b.id);
    expect(a).toMatchObject({ name: "Scenes", isActive: true, nodes: [], edges: [] });
    expect(env.sent()).toEqual([]);
  });

  it.each([
    ["an inactive instance", "off", [instance("off2", false)], []],
    ["the last active instance while the processor runs", "on", [instance("off2", false)], ["clear_all_graph_keyboard_shortcuts", ...DEACTIVATION]],
    [
      "an active instance beside another active one",
      "on",
      [instance("other", true, [keyboard("k2")])],
      ["clear_all_graph_keyboard_shortcuts", "register_graph_keyboard_shortcut", "update_multi_instance_graph"],
    ],
  ])("deleting %s (%s) sends only what it must", async (_, id, others, commands) => {
    env.instances.setState({ instances: [instance("on", true, [keyboard("k")]), instance("off", false, [keyboard("z")]), ...others] });
    env.graph.setState({ isActive: true });
    env.instances.getState().setActiveInstance(id);
    env.graph.getState().triggerInstanceNode(id, "k");
    env.platform.calls = [];
    await env.instances.getState().deleteInstance(id);
    const left = env.instances.getState();
    expect(left.getInstance(id)).toBeUndefined();
    expect(left.activeInstanceId).toBeNull();
    expect(env.graph.getState().isInstanceTriggered(id)).toBe(false);
    expect(env.sent()).toEqual(commands);
  });

  it("warns about an unknown id and leaves the list as it is", async () => {
    env.instances.setState({ instances: [instance("a", true)] });
    await env.instances.getState().deleteInstance("nope");
    expect(out.warn).toHaveBeenCalledWith("[GraphInstanceStore] Cannot delete instance - not found:", "nope");
    expect(env.instances.getState().instances).toHaveLength(1);
  });
});

describe("instance updates", () => {
  it("activates the processor before sending an active instance's nodes", async () => {
    env.instances.setState({ instances: [instance("a", true)] });
    await env.instances.getState().updateInstanceNodes("a", [keyboard("k")]);
    const sent = env.sent();
    expect(sent[0]).toBe("activate_graph");
    expect(sent.indexOf("update_instance_nodes")).toBeGreaterThan(sent.indexOf("update_multi_instance_graph"));
    expect(env.graph.getState().isActive).toBe(true);
  });

  it("sends an active instance's nodes, re-registers its shortcuts and watches its new parameters", async () => {
    env.graph.setState({ isActive: true });
    env.instances.setState({ instances: [instance("a", true)] });
    const nodes = [keyboard("k"), node("p", "mox-parameter-trigger", { parameterId: "MouthOpen" })];
    await env.instances.getState().updateInstanceNodes("a", nodes);
    expect(env.sent()).toEqual([
      "update_instance_nodes",
      "clear_all_graph_keyboard_shortcuts",
      "register_graph_keyboard_shortcut",
      "start_parameter_monitoring",
      "add_parameter_to_monitor",
    ]);
    expect(env.platform.commands("update_instance_nodes")).toEqual([
      { instanceId: "a", nodes: nodes.map(({ id, type, data, position }) => ({ id, type, data, position })) },
    ]);
    expect(env.platform.commands("add_parameter_to_monitor")).toEqual([{ parameterName: "MouthOpen" }]);
  });

  it("sends an inactive instance's nodes without activating, registering or watching anything", async () => {
    env.graph.setState({ isActive: true });
    env.instances.setState({ instances: [instance("a", false)] });
    await env.instances.getState().updateInstanceNodes("a", [keyboard("k"), node("p", "mox-parameter-trigger", { parameterId: "MouthOpen" })]);
    expect(env.sent()).toEqual(["update_instance_nodes"]);
  });

  it("passes a failed sync to the caller and keeps the local change", async () => {
    env.platform.answers.set("update_instance_edges", () => {
      throw "Graph processor not initialized";
    });
    env.instances.setState({ instances: [instance("a", false, [keyboard("k"), keyboard("l")])] });
    const edges = [{ id: "e", source: "k", target: "l" }];
    await expect(env.instances.getState().updateInstanceEdges("a", edges)).rejects.toBe("Graph processor not initialized");
    expect(env.instances.getState().getInstance("a")?.edges).toEqual(edges);
    expect(out.error).toHaveBeenCalledWith("[GraphInstanceStore] Failed to sync instance edges:", "Graph processor not initialized");
  });

  it("sends the whole instance on a graph update, and nothing for an unknown id", async () => {
    env.instances.setState({ instances: [instance("a", false)] });
    await env.instances.getState().updateInstanceGraph("nope", [keyboard("k")], []);
    expect(env.sent()).toEqual([]);
    await env.instances.getState().updateInstanceGraph("a", [keyboard("k")], []);
    const [{ instance: sent }] = env.platform.commands("update_single_instance") as Array<{ instance: { id: string; nodes: unknown[] } }>;
    expect([sent.id, sent.nodes.length]).toEqual(["a", 1]);
  });
});

describe("instance activation", () => {
  it("only records the change while VTube Studio is not connected", async () => {
    env.setConnected(false);
    env.instances.setState({ instances: [instance("a", false, [keyboard("k")])] });
    await env.instances.getState().setInstanceActive("a", true);
    expect(env.sent()).toEqual(["update_instance_activation"]);
    expect(env.instances.getState().getInstance("a")?.isActive).toBe(true);
  });

  it("runs the processor exactly while an active instance has nodes", async () => {
    env.instances.setState({ instances: [instance("a", false, [keyboard("k")]), instance("empty", true)] });
    await env.instances.getState().setInstanceActive("a", true);
    expect(env.graph.getState().isActive).toBe(true);
    env.platform.calls = [];
    await env.instances.getState().toggleInstanceActive("a");
    expect(env.sent()).toEqual(["update_instance_activation", ...DEACTIVATION]);
    expect(env.graph.getState().isActive).toBe(false);
  });
});

const importFile = (nodes: unknown[], name = "Alerts") =>
  JSON.stringify({ version: "1.0.0", metadata: { instanceName: name }, instance: { name, isActive: true, nodes, edges: [] } });
const fileNode = (id: string, type: string, data: Record<string, unknown> = {}) => ({ id, type, data, position: { x: 1, y: 2 } });

describe("instance import", () => {
  it("appends inactive copies under free names and sends nothing", async () => {
    const text = importFile([fileNode("t", "keyboard-trigger")]);
    const names = [];
    for (let i = 0; i < 3; i++) names.push((await env.instances.getState().importInstanceFromJson(text)).name);
    expect(names).toEqual(["Alerts", "Alerts (1)", "Alerts (2)"]);
    const list = env.instances.getState().instances;
    expect(new Set(list.map((i) => i.id)).size).toBe(3);
    expect(list.every((i) => !i.isActive)).toBe(true);
    expect(env.sent()).toEqual([]);
    expect(JSON.parse(localStorage.getItem("graph-instance-store")!).state.instances).toHaveLength(3);
  });

  it("logs and passes on a refused file", async () => {
    await expect(env.instances.getState().importInstanceFromJson("{")).rejects.toThrow("Invalid JSON format: Unable to parse file");
    expect(out.error).toHaveBeenCalledWith("[GraphInstanceStore] Failed to import instance:", expect.any(Error));
    expect(env.instances.getState().instances).toEqual([]);
  });

  it("asks for no confirmation of nodes whose types are named like an object's members", async () => {
    const imported = await env.instances.getState().importInstanceFromJson(importFile(MEMBER_NAMES.map((name, i) => fileNode(`n${i}`, name, { url: "x" }))));
    expect(env.instances.getState().getImportReview(imported.id)).toEqual([]);
    await env.instances.getState().setInstanceActive(imported.id, true);
    expect(env.instances.getState().getInstance(imported.id)?.isActive).toBe(true);
  });

  it("lets an imported instance that opens files, addresses or sounds run only once the user confirmed them", async () => {
    const text = importFile([
      fileNode("t", "keyboard-trigger", { shortcutKey: "F1" }),
      fileNode("u", "open-url-action", { url: "https://example.com/" }),
      fileNode("f", "file-open-action", { filePath: "/usr/bin/xterm" }),
      fileNode("s", "audio-action", { audioFilePath: "/tmp/a.wav" }),
    ]);
    const imported = await env.instances.getState().importInstanceFromJson(text);
    await env.instances.getState().setInstanceActive(imported.id, true);
    expect(env.sent()).toEqual([]);
    expect(env.instances.getState().getInstance(imported.id)?.isActive).toBe(false);
    expect(env.instances.getState().getImportReview(imported.id).map((n) => [n.type, n.target])).toEqual([
      ["open-url-action", "https://example.com/"],
      ["file-open-action", "/usr/bin/xterm"],
      ["audio-action", "/tmp/a.wav"],
    ]);

    env.instances.getState().confirmImportedInstance(imported.id);
    expect(env.instances.getState().getImportReview(imported.id)).toEqual([]);
    await env.instances.getState().setInstanceActive(imported.id, true);
    expect(env.sent()).toContain("update_instance_activation");
    expect(env.instances.getState().getInstance(imported.id)?.isActive).toBe(true);
  });

  it("lets an imported instance without such nodes run at once", async () => {
    const imported = await env.instances.getState().importInstanceFromJson(importFile([fileNode("t", "keyboard-trigger")]));
    await env.instances.getState().setInstanceActive(imported.id, true);
    expect(env.instances.getState().getInstance(imported.id)?.isActive).toBe(true);
  });
});
