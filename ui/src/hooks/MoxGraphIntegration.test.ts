import { renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test/fake_platform";
import { connectSession, loadService } from "../test/load_service";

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

  it.each([
    ["trigger_mox_hotkey", {}, "trigger a MOX hotkey - the request has no hotkey_id"],
    ["trigger_mox_hotkey", { hotkey_id: "" }, "trigger a MOX hotkey - the request has no hotkey_id"],
    ["trigger_mox_model_change", {}, "change the MOX model - the request has no model_id"],
    ["trigger_mox_model_change", { model_id: 7 }, "change the MOX model - the request has no model_id"],
  ])("%s with %j is refused with a log line and sends nothing", async (type, data, what) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const s = await connectSession(env);
    const before = s.requests().length;
    await hook.handleMoxRequest({ type, data }, true);
    expect(s.requests().length).toBe(before);
    expect(warn).toHaveBeenCalledWith(`[MoxGraphIntegration] Cannot ${what}; choose one in the node`);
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

  it("applies stored position and effect presets, and sends nothing for unknown ones", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const s = await connectSession(env);
    const { useModelControlStore } = await import("../stores/model_control_store");
    const { useVFXStore } = await import("../stores/vfx_store");
    const position = { positionX: 0.5, positionY: -1, rotation: 90, size: 10 };
    useModelControlStore.setState({ fadeTime: 0.7, presetPositions: [{ id: "p1", name: "Left", position, isDefault: false }] });
    useVFXStore.setState({
      presets: [{ id: "e1", name: "Warm", isDefault: false, data: { ConfigLists: [{ ID: "bloom", Configs: { "bloom-strength": "0.4" } }] } }],
    });
    env.svc.postProcessingData = {
      effects: [{ enumID: "Bloom", internalID: "bloom", configEntries: [{ enumID: "BloomStrength", internalID: "bloom-strength" }] }],
      supported: true,
      active: true,
      fullData: {},
    };
    const before = s.requests().length;

    await hook.handleMoxRequest({ type: "trigger_mox_model_position_preset", data: { preset_id: "nope" } }, true);
    await hook.handleMoxRequest({ type: "trigger_mox_effects_preset", data: { preset_id: "nope" } }, true);
    expect(warn).toHaveBeenCalledWith("[MoxGraphIntegration] Position preset not found:", "nope");
    expect(warn).toHaveBeenCalledWith("[MoxGraphIntegration] ❌ Failed to apply MOX effects preset:", "nope");
    expect(s.requests().length).toBe(before);

    await hook.handleMoxRequest({ type: "trigger_mox_model_position_preset", data: { preset_id: "p1" } }, true);
    await hook.handleMoxRequest({ type: "trigger_mox_effects_preset", data: { preset_id: "e1" } }, true);
    const [moved, styled] = s.requests().slice(before);
    expect(moved).toMatchObject({ messageType: "MoveModelRequest", data: { timeInSeconds: 0.7, valuesAreRelativeToModel: false, ...position } });
    expect(useModelControlStore.getState().localPosition).toEqual(position);
    expect(styled).toMatchObject({
      messageType: "PostProcessingUpdateRequest",
      data: { postProcessingValues: [{ configID: "BloomStrength", configValue: "0.4" }], postProcessingFadeTime: 0.5, setAllOtherValuesToDefault: true },
    });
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
