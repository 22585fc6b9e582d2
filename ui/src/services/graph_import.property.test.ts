// The import file reader against generated files: any text is taken or refused with one of the
// reader's own texts, and what it takes is a clean instance the store and the back end can hold.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { IMPORT_VERSION, MAX_DATA_DEPTH, importInstance } from "./graph_import";

const REFUSALS = /^(Invalid JSON format|Invalid file format|Unsupported version|Invalid node at index \d+|Invalid edge at index \d+)/;
const HOSTILE_KEYS = ["__proto__", "constructor", "prototype", "\u0000repeated", "\u0000", "", "id", "type", "data"];

const key = fc.oneof(fc.constantFrom(...HOSTILE_KEYS), fc.string({ maxLength: 8 }));
// JSON values with hostile keys, nested past the reader's limit now and then.
const { value } = fc.letrec((tie) => ({
  value: fc.oneof(
    { depthSize: "small", withCrossShrink: true },
    fc.constantFrom(null, true, 0, -0, 1.5, 1e308, "", "x", "\u202e"),
    fc.string(),
    fc.double(),
    fc.array(tie("value"), { maxLength: 3 }),
    fc.dictionary(key, tie("value"), { maxKeys: 4 }),
  ),
}));
const deep = fc.integer({ min: MAX_DATA_DEPTH - 3, max: MAX_DATA_DEPTH + 3 }).map((n) => {
  let v: unknown = {};
  for (let i = 0; i < n; i++) v = { a: v };
  return v;
});
const id = fc.oneof(fc.constantFrom("a", "b", "c", "", "__proto__"), fc.string({ maxLength: 4 }));
const node = fc.record(
  {
    id,
    type: fc.oneof(fc.constant("keyboard-trigger"), fc.string({ maxLength: 6 })),
    position: fc.oneof(fc.record({ x: fc.double(), y: fc.double() }), value),
    data: fc.oneof(fc.dictionary(key, value, { maxKeys: 4 }), deep, value),
  },
  { requiredKeys: [] },
);
const edge = fc.record(
  {
    id,
    source: id,
    target: id,
    sourceHandle: fc.oneof(fc.string({ maxLength: 6 }), value),
    targetHandle: fc.oneof(fc.string({ maxLength: 6 }), value),
    type: value,
    data: value,
  },
  { requiredKeys: [] },
);
const file = fc.record({
  version: fc.oneof(fc.constant(IMPORT_VERSION), value),
  metadata: fc.oneof(fc.record({ instanceName: fc.oneof(fc.constant("Alerts"), value) }), value),
  instance: fc.oneof(
    fc.record({
      name: fc.oneof(fc.constant("Alerts"), value),
      isActive: fc.oneof(fc.boolean(), value),
      nodes: fc.oneof(fc.array(node, { maxLength: 5 }), value),
      edges: fc.oneof(fc.array(edge, { maxLength: 5 }), value),
    }),
    value,
  ),
});
// Text as a file may hold it: a generated file written out, then perhaps cut or altered.
const text = fc.oneof(
  file.map((f) => JSON.stringify(f)),
  fc.tuple(file, fc.nat(), fc.string({ maxLength: 3 })).map(([f, at, s]) => {
    const t = JSON.stringify(f);
    const i = at % (t.length + 1);
    return t.slice(0, i) + s + t.slice(i + 1);
  }),
  fc.string(),
);

function depthOf(v: unknown): number {
  if (Array.isArray(v)) return 1 + Math.max(0, ...v.map(depthOf));
  if (typeof v === "object" && v !== null) return 1 + Math.max(0, ...Object.values(v).map(depthOf));
  return 0;
}

function plainThroughout(v: unknown): boolean {
  if (Array.isArray(v)) return v.every(plainThroughout);
  if (typeof v === "object" && v !== null) {
    if (Object.getPrototypeOf(v) !== Object.prototype) return false;
    if (Object.prototype.hasOwnProperty.call(v, "__proto__")) return false;
    return Object.values(v).every(plainThroughout);
  }
  return true;
}

describe("graph import file, generated", () => {
  it("takes a text or refuses it with one of its own texts, never another error", () => {
    fc.assert(
      fc.property(text, (t) => {
        try {
          importInstance(t, "new-instance");
        } catch (error) {
          expect(error).toBeInstanceOf(Error);
          expect((error as Error).message).toMatch(REFUSALS);
        }
      }),
      { numRuns: 3000 },
    );
  });

  it("makes what it takes a clean, inactive instance whose edges join its own nodes", () => {
    fc.assert(
      fc.property(file, (f) => {
        let made;
        try {
          made = importInstance(JSON.stringify(f), "new-instance");
        } catch (error) {
          expect((error as Error).message).toMatch(REFUSALS);
          return;
        }
        expect(made.isActive).toBe(false);
        expect(plainThroughout(made)).toBe(true);
        const ids = made.nodes.map((n) => n.id);
        expect(new Set(ids).size).toBe(ids.length);
        for (const e of made.edges) {
          expect(ids).toContain(e.source);
          expect(ids).toContain(e.target);
        }
        for (const n of made.nodes) {
          expect(n.data.instanceId).toBe("new-instance");
          expect(depthOf(n)).toBeLessThanOrEqual(MAX_DATA_DEPTH + 1);
        }
        expect(() => JSON.parse(JSON.stringify(made))).not.toThrow();
      }),
      { numRuns: 3000 },
    );
  });
});
