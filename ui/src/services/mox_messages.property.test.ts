// VTube Studio's answers and events against generated messages: whatever a connected socket delivers,
// the service throws nothing, keeps its own objects plain, keeps only finite positions and still
// follows the next well-formed answer.
import fc from "fast-check";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test/fake_platform";
import { connectSession, loadService } from "../test/load_service";
import { messageHandlers } from "./mox_messages";

let env: Awaited<ReturnType<typeof loadService>>;
beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  for (const level of ["log", "debug", "warn", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  env = await loadService();
});
afterEach(() => vi.restoreAllMocks());

const HOSTILE = ["__proto__", "constructor", "prototype", "toString", "hasOwnProperty", "\u0000repeated", ""];
const key = fc.oneof(
  fc.constantFrom(...HOSTILE, "modelID", "modelName", "modelPosition", "positionX", "positionY", "size", "rotation"),
  fc.string({ maxLength: 6 }),
);
const { value } = fc.letrec((tie) => ({
  value: fc.oneof(
    { depthSize: "small" },
    fc.constantFrom(null, true, false, 0, -1, 1e308, "", "x", "__proto__", "constructor"),
    fc.string({ maxLength: 8 }),
    fc.double(),
    fc.array(tie("value"), { maxLength: 3 }),
    fc.dictionary(key, tie("value"), { maxKeys: 5 }),
  ),
}));
// The data shapes VTube Studio sends, each field now and then of another type.
const position = fc.record({ positionX: fc.oneof(fc.double(), value), positionY: fc.oneof(fc.double(), value), rotation: fc.oneof(fc.double(), value), size: fc.oneof(fc.double(), value) }, { requiredKeys: [] });
const data = fc.oneof(
  fc.record(
    {
      modelID: fc.oneof(fc.constantFrom(...HOSTILE, "m1"), value),
      modelName: value,
      modelLoaded: fc.oneof(fc.boolean(), value),
      modelPosition: fc.oneof(position, value),
      availableHotkeys: fc.oneof(fc.array(value, { maxLength: 3 }), value),
      availableModels: fc.oneof(fc.array(value, { maxLength: 3 }), value),
      expressions: value,
      authenticationToken: value,
      authenticated: value,
      faceFound: value,
      leftHandFound: value,
      rightHandFound: value,
      itemPosition: value,
    },
    { requiredKeys: [] },
  ),
  fc.dictionary(key, value, { maxKeys: 6 }),
  value,
);
const messageType = fc.oneof(fc.constantFrom(...messageHandlers.keys()), fc.constantFrom(...HOSTILE), fc.string({ maxLength: 6 }));
const delivery = fc.oneof(
  { weight: 6, arbitrary: fc.record({ messageType, data, requestID: fc.oneof(fc.string({ maxLength: 12 }), value) }, { requiredKeys: [] }).map((m) => ({ type: "Text", data: JSON.stringify({ apiName: "VTubeStudioPublicAPI", apiVersion: "1.0", ...m }) })) },
  { weight: 1, arbitrary: fc.string().map((t) => ({ type: "Text", data: t })) },
  { weight: 1, arbitrary: fc.record({ type: fc.constantFrom("Binary", "Ping", "Pong", "Text", "Other"), data: value }, { requiredKeys: [] }) },
);

describe("VTube Studio messages, generated", () => {
  it("are taken without a throw, plain objects stay plain, positions stay finite, answers still followed", async () => {
    const s = await connectSession(env);
    await fc.assert(
      fc.asyncProperty(fc.array(delivery, { minLength: 1, maxLength: 8 }), async (messages) => {
        const svc = env.svc as unknown as Record<string, unknown>;
        svc.modelPosition = null;
        svc.hotkeys = {};
        for (const m of messages) expect(() => s.deliver(m as never)).not.toThrow();
        await flush(2);
        expect(Object.getPrototypeOf(svc.hotkeys)).toBe(Object.prototype);
        const p = svc.modelPosition as Record<string, unknown> | null;
        if (p !== null)
          for (const k of ["positionX", "positionY", "rotation", "size"]) expect(Number.isFinite(p[k])).toBe(true);
        // A well-formed answer after them is still followed.
        s.answer("CurrentModelResponse", { modelName: "Probe", modelID: "probe-id" });
        expect(env.store.getState()).toMatchObject({ modelName: "Probe", modelId: "probe-id" });
      }),
      {
        numRuns: 400,
        examples: [
          [[{ type: "Text", data: JSON.stringify({ messageType: "HotkeysInCurrentModelResponse", data: { modelID: "__proto__", availableHotkeys: [] } }) }]],
          [[{ type: "Text", data: JSON.stringify({ messageType: "CurrentModelResponse", data: { modelID: "m", modelPosition: {} } }) }]],
        ],
      },
    );
  });
});
