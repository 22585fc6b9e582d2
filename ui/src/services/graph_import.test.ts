import { describe, expect, it, vi } from "vitest";
import { importInstance, validateImportedData } from "./graph_import";

const at = { x: 10, y: 20.5 };
const good = () => ({
  version: "1.0.0",
  metadata: { instanceName: "Alerts" },
  instance: {
    name: "Alerts",
    isActive: true,
    nodes: [
      { id: "a", type: "keyboard-trigger", position: at, data: { shortcutKey: "F1" }, selected: true },
      { id: "b", type: "mox-hotkey-action", position: at, data: {} },
    ],
    edges: [
      { id: "e1", source: "a", target: "b", sourceHandle: "a-out", targetHandle: "b-in" },
      { id: "e2", source: "a", target: "missing" },
      { id: "e3", source: "b", target: "a", type: "", data: null },
    ],
  },
});
// The cases break the file's shape on purpose.
type Loose = any;
const changed = (change: (f: Loose) => void) => {
  const f: Loose = good();
  change(f);
  return f;
};

describe("graph instance import file", () => {
  it.each([
    ["not JSON", "{ nope", "Invalid JSON format: Unable to parse file"],
    ["an array", "[]", "Invalid file format: Expected JSON object"],
    ["no version", changed((f) => delete f.version), "Invalid file format: Missing or invalid version"],
    ["version 1.0.1", changed((f) => (f.version = "1.0.1")), "Unsupported version: 1.0.1. This app supports version 1.0.0"],
    ["no metadata", changed((f) => delete f.metadata), "Invalid file format: Missing metadata"],
    ["an empty instance name in metadata", changed((f) => (f.metadata.instanceName = "")), "Invalid file format: Missing instance name in metadata"],
    ["no instance", changed((f) => (f.instance = null)), "Invalid file format: Missing instance data"],
    ["an unnamed instance", changed((f) => (f.instance.name = "")), "Invalid file format: Missing instance name"],
    ["isActive as text", changed((f) => (f.instance.isActive = "true")), "Invalid file format: Invalid isActive field"],
    ["nodes as an object", changed((f) => (f.instance.nodes = {})), "Invalid file format: Nodes must be an array"],
    ["no edges", changed((f) => delete f.instance.edges), "Invalid file format: Edges must be an array"],
    ["a node that is a number", changed((f) => (f.instance.nodes[1] = 3)), "Invalid node at index 1: Must be an object"],
    ["a node without id", changed((f) => (f.instance.nodes[0].id = "")), "Invalid node at index 0: Missing or invalid id"],
    ["a node without type", changed((f) => delete f.instance.nodes[0].type), "Invalid node at index 0: Missing or invalid type"],
    ["a node without position", changed((f) => (f.instance.nodes[0].position = [1, 2])), "Invalid node at index 0: Missing or invalid position"],
    ["a position of text", changed((f) => (f.instance.nodes[0].position = { x: "1", y: 2 })), "Invalid node at index 0: Position must have numeric x and y"],
    ["an endless position", '{"version":"1.0.0","metadata":{"instanceName":"A"},"instance":{"name":"A","isActive":false,"nodes":[{"id":"a","type":"t","data":{},"position":{"x":1e999,"y":0}}],"edges":[]}}', "Invalid node at index 0: Position must have numeric x and y"],
    ["a first node with null data", changed((f) => (f.instance.nodes[0].data = null)), "Invalid node at index 0: Missing or invalid data"],
    ["two nodes under one id", changed((f) => (f.instance.nodes[1].id = "a")), "Invalid node at index 1: Duplicate id"],
    ["an edge that is text", changed((f) => (f.instance.edges[0] = "a->b")), "Invalid edge at index 0: Must be an object"],
    ["an edge without id", changed((f) => delete f.instance.edges[1].id), "Invalid edge at index 1: Missing or invalid id"],
    ["an edge without source", changed((f) => (f.instance.edges[0].source = 7)), "Invalid edge at index 0: Missing or invalid source"],
    ["an edge without target", changed((f) => (f.instance.edges[2].target = "")), "Invalid edge at index 2: Missing or invalid target"],
    ["a handle that is a number", changed((f) => (f.instance.edges[0].sourceHandle = 1)), "Invalid edge at index 0: Invalid sourceHandle"],
  ])("refuses %s", (_, file, text) => {
    expect(() => importInstance(typeof file === "string" ? file : JSON.stringify(file))).toThrow(new Error(text));
  });

  it("validates and hands back a good file as it is", () => {
    const f = good();
    expect(validateImportedData(f)).toBe(f);
  });

  it("builds an inactive instance with fresh ids, mapped edges and rewritten handles", () => {
    vi.spyOn(Date, "now").mockReturnValue(1700);
    const built = importInstance(JSON.stringify(good()), "inst-1");
    expect(built).toEqual({
      id: "inst-1",
      name: "Alerts",
      lastModified: 1700,
      isActive: false,
      nodes: [
        { id: "a_1700", type: "keyboard-trigger", position: at, data: { shortcutKey: "F1", instanceId: "inst-1" }, selected: true },
        { id: "b_1700", type: "mox-hotkey-action", position: at, data: { instanceId: "inst-1" } },
      ],
      edges: [
        { id: "e1_1700", source: "a_1700", target: "b_1700", sourceHandle: "a_1700-out", targetHandle: "b_1700-in", type: "custom", data: {} },
        { id: "e3_1700", source: "b_1700", target: "a_1700", type: "custom", data: {} },
      ],
    });
  });

  it("gives every import its own random id", () => {
    const text = JSON.stringify(good());
    const [one, two] = [importInstance(text), importInstance(text)];
    expect(one.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(one.id).not.toBe(two.id);
  });

  it("keeps a hostile file from reaching any prototype and from nesting without end", () => {
    const hostile =
      '{"version":"1.0.0","__proto__":{"polluted":1},"metadata":{"instanceName":"x"},"instance":{"name":"x","isActive":true,' +
      '"nodes":[{"id":"a","type":"open-url-action","position":{"x":0,"y":0},"__proto__":{"polluted":2},' +
      '"data":{"url":"https://example.com/","__proto__":{"polluted":3},"constructor":{"prototype":{"polluted":4}}}}],' +
      '"edges":[{"id":"e","source":"a","target":"a","data":{"__proto__":{"polluted":5}}}]}}';
    const built = importInstance(hostile);
    const [n] = built.nodes;
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    for (const value of [n, n.data, built.edges[0].data] as object[]) {
      expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
      expect(Object.keys(value)).not.toContain("__proto__");
      expect((value as Record<string, unknown>).polluted).toBeUndefined();
    }
    expect(n.data).toEqual({ url: "https://example.com/", instanceId: built.id });
    expect(built.isActive).toBe(false);

    let deep: unknown = {};
    for (let i = 0; i < 40; i++) deep = { d: deep };
    const file = changed((f) => (f.instance.nodes[1].data = deep));
    expect(() => importInstance(JSON.stringify(file))).toThrow("Invalid node at index 1: Data is nested too deeply");
  });
});
