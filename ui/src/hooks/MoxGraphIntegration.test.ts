import { renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test/fake_platform";
import { loadService } from "../test/load_service";

let env: Awaited<ReturnType<typeof loadService>>;
let hook: typeof import("./MoxGraphIntegration");
beforeEach(async () => {
  vi.resetModules();
  vi.spyOn(console, "log").mockImplementation(() => {});
  env = await loadService();
  hook = await import("./MoxGraphIntegration");
});

describe("avatar actions from the graphs", () => {
  it.each([
    ["trigger_mox_hotkey", { hotkey_id: "h" }, "trigger MOX hotkey"],
    ["trigger_mox_model_change", { model_id: "m" }, "change MOX model"],
    ["trigger_mox_model_position_preset", { preset_id: "p" }, "apply MOX position preset"],
    ["trigger_mox_effects_preset", { preset_id: "p" }, "apply MOX effects preset"],
    ["trigger_mox_model_move", { positionX: 1 }, "move MOX model"],
  ])("%s while disconnected logs its request and a warning", async (type, data, what) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await hook.handleMoxRequest({ type, data }, false);
    expect(warn).toHaveBeenCalledWith(`[MoxGraphIntegration] Cannot ${what} - not connected to MOX`);
  });

  it("moves the model with the defaults when connected, and ignores other types", async () => {
    await env.svc.connect();
    const s = env.FakeSocket.opened[0];
    await hook.handleMoxRequest({ type: "trigger_mox_model_move", data: { positionX: 0.3 } }, true);
    await hook.handleMoxRequest({ type: "something_else", data: {} }, true);
    expect(s.requests().at(-1)).toMatchObject({
      messageType: "MoveModelRequest",
      data: { timeInSeconds: 0.2, valuesAreRelativeToModel: false, positionX: 0.3 },
    });
    expect(Object.keys(s.requests().at(-1)!.data)).toEqual(["timeInSeconds", "valuesAreRelativeToModel", "positionX"]);
  });

  it("without the preset stores, finds no position preset and cannot load the effect store, sending nothing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await env.svc.connect();
    const s = env.FakeSocket.opened[0];
    const before = s.sent.length;
    await hook.handleMoxRequest({ type: "trigger_mox_model_position_preset", data: { preset_id: "p1" } }, true);
    await hook.handleMoxRequest({ type: "trigger_mox_effects_preset", data: { preset_id: "e1" } }, true);
    expect(warn).toHaveBeenCalledWith("[MoxGraphIntegration] Position preset not found:", "p1");
    expect(error).toHaveBeenCalledWith("[MoxGraphIntegration] Error importing VFX store:", expect.any(String));
    expect(s.sent.length).toBe(before);
  });

  it("removes a keyboard shortcut whatever the connection", async () => {
    await hook.handleUnregisterShortcut({ nodeId: "n1", instanceId: "i1" });
    expect(env.platform.commands("unregister_graph_keyboard_shortcut")).toEqual([{ nodeId: "n1", instanceId: "i1" }]);
  });
});

describe("VTube Studio events into the graphs", () => {
  it("warns when there is no graph processor and logs other failures as errors", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    renderHook(() => hook.MoxGraphIntegration(true));
    env.platform.answers.set("trigger_mox_hotkey_in_graph", () => {
      throw "Graph processor not initialized";
    });
    env.svc.emit("hotkeyTriggered", { hotkeyID: "hk" });
    await flush();
    expect(env.platform.commands("trigger_mox_hotkey_in_graph")).toEqual([{ hotkeyId: "hk" }]);
    expect(warn).toHaveBeenCalledWith(
      "[MoxGraphIntegration] No active graph instances. Activate an instance in the Graph tab to use graph functionality.",
    );
    env.platform.answers.set("trigger_mox_tracking_status_changed_in_graph", () => {
      throw "channel closed";
    });
    env.svc.emit("trackingStatusChanged", { faceFound: true, leftHandFound: false, rightHandFound: false });
    await flush();
    expect(error).toHaveBeenCalledWith(
      "[MoxGraphIntegration] Failed to forward tracking status changed to backend:",
      "channel closed",
    );
  });
});
