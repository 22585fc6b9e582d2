import { beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../test/fake_platform";
import { edge, instance, node } from "../test/graph_env";
import { graphSyncManager, transformEdgeToBackendFormat, transformInstanceToBackendFormat } from "./graph_sync_manager";

beforeEach(() => {
  platform.reset();
  vi.spyOn(console, "log").mockImplementation(() => {});
});

describe("graph records for the back end", () => {
  it.each([
    ["no handles", edge("e", "a", "b"), { id: "e", source: "a", target: "b" }],
    ["both handles", edge("e", "a", "b", { sourceHandle: "a-out", targetHandle: "b-in" }), { id: "e", source: "a", target: "b", source_handle: "a-out", target_handle: "b-in" }],
    ["a null handle and extra fields", edge("e", "a", "b", { targetHandle: null, type: "custom", data: { x: 1 }, animated: true }), { id: "e", source: "a", target: "b" }],
  ])("an edge with %s", (_, page, backend) => {
    expect(transformEdgeToBackendFormat(page)).toStrictEqual(backend);
  });

  it("keeps a node's four fields and an instance's lists, whole milliseconds and flag", () => {
    const n = { ...node("n", "delay", { delayMs: 5 }), selected: true, width: 80 };
    const page = { ...instance("i", true, [n], [edge("e", "n", "n")]), lastModified: 1234.7 };
    expect(transformInstanceToBackendFormat(page)).toStrictEqual({
      id: "i",
      name: "graph i",
      last_modified: 1234,
      is_active: true,
      nodes: [{ id: "n", type: "delay", data: { delayMs: 5 }, position: { x: 0, y: 0 } }],
      edges: [{ id: "e", source: "n", target: "n" }],
    });
    const bare = { id: "j", name: "j", lastModified: 1, isActive: false } as never;
    expect(transformInstanceToBackendFormat(bare)).toMatchObject({ nodes: [], edges: [] });
  });
});

describe("GraphSyncManager", () => {
  it("invokes one command per operation with the converted records", async () => {
    const n = node("n", "delay");
    const e = edge("e", "n", "n", { type: "custom" });
    const i = instance("i", false, [n], [e]);
    await graphSyncManager.syncInstanceNodes("i", [n]);
    await graphSyncManager.syncInstanceEdges("i", [e]);
    await graphSyncManager.syncInstanceActivation("i", true);
    await graphSyncManager.syncInstance("i", i);
    await graphSyncManager.syncFull([i]);
    const backend = transformInstanceToBackendFormat(i);
    expect(platform.calls).toEqual([
      { cmd: "update_instance_nodes", args: { instanceId: "i", nodes: backend.nodes } },
      { cmd: "update_instance_edges", args: { instanceId: "i", edges: backend.edges } },
      { cmd: "update_instance_activation", args: { instanceId: "i", isActive: true } },
      { cmd: "update_single_instance", args: { instance: backend } },
      { cmd: "update_multi_instance_graph", args: { multiGraph: { instances: [backend] } } },
    ]);
  });

  it("passes a command's error text on unchanged", async () => {
    platform.answers.set("update_multi_instance_graph", () => {
      throw "Graph processor not initialized";
    });
    await expect(graphSyncManager.syncFull([])).rejects.toBe("Graph processor not initialized");
  });
});
