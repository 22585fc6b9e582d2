import { useEffect } from "react";
import { invoke, listen, type UnlistenFn } from "../services/shell";
import { presetPosition } from "../stores/position_presets";
import { moxService } from "../services/mox_service";
import { useModelControlStore } from "../stores/model_control_store";

type Data = Record<string, unknown>;

const NO_GRAPH = "Graph processor not initialized";
const NO_GRAPH_WARNING =
  "[MoxGraphIntegration] No active graph instances. Activate an instance in the Graph tab to use graph functionality.";

async function forward(command: string, args: Data, errorLine: string): Promise<void> {
  try {
    await invoke(command, args);
  } catch (error) {
    if (error === NO_GRAPH) console.warn(NO_GRAPH_WARNING);
    else console.error(errorLine, error);
  }
}

function onHotkeyTriggered(data: Data): void {
  console.log("[MoxGraphIntegration] MOX hotkey triggered, forwarding to backend:", data?.hotkeyID);
  void forward(
    "trigger_mox_hotkey_in_graph",
    { hotkeyId: data?.hotkeyID },
    "[MoxGraphIntegration] Failed to forward hotkey to backend:",
  );
}

function onModelLoaded(data: Data): void {
  console.log("[MoxGraphIntegration] MOX model loaded, forwarding to backend:", data);
  void forward(
    "trigger_mox_model_loaded_in_graph",
    { modelLoaded: data.modelLoaded, modelName: data.modelName, modelId: data.modelId },
    "[MoxGraphIntegration] Failed to forward model loaded to backend:",
  );
}

function onTrackingStatusChanged(data: Data): void {
  console.log("[MoxGraphIntegration] MOX tracking status changed, forwarding to backend");
  void forward(
    "trigger_mox_tracking_status_changed_in_graph",
    { faceFound: data.faceFound, leftHandFound: data.leftHandFound, rightHandFound: data.rightHandFound },
    "[MoxGraphIntegration] Failed to forward tracking status changed to backend:",
  );
}

function applyPositionPreset(presetId: unknown): void {
  const { presetPositions, fadeTime, setLocalPosition } = useModelControlStore.getState();
  const preset = presetPositions.find((p) => p.id === presetId);
  const position = preset && presetPosition(preset);
  if (!preset || !position) {
    console.warn("[MoxGraphIntegration] Position preset not found:", presetId);
    return;
  }
  console.log("[MoxGraphIntegration] Applying position preset:", preset.name);
  setLocalPosition(position);
  moxService.moveModel({ timeInSeconds: fadeTime, valuesAreRelativeToModel: false, ...position });
}

async function applyEffectsPreset(presetId: unknown): Promise<void> {
  console.log("[MoxGraphIntegration] MOX is connected, proceeding with preset application");
  let store: typeof import("../stores/vfx_store");
  try {
    store = await import("../stores/vfx_store");
  } catch (error) {
    console.error("[MoxGraphIntegration] Error importing VFX store:", error);
    return;
  }
  console.log("[MoxGraphIntegration] VFX store imported, calling applyPreset method");
  if (store.useVFXStore.getState().applyPreset(String(presetId), moxService)) {
    console.log("[MoxGraphIntegration] ✅ Successfully applied MOX effects preset:", presetId);
  } else {
    console.warn("[MoxGraphIntegration] ❌ Failed to apply MOX effects preset:", presetId);
  }
}

const isId = (v: unknown): v is string => typeof v === "string" && v !== "";
// A node without its choice would send VTube Studio the text "undefined".
const noId = (field: string, what: string) =>
  console.warn(`[MoxGraphIntegration] Cannot ${what} - the request has no ${field}; choose one in the node`);

/** Carries out one avatar action a graph node asked for. */
export async function handleMoxRequest(payload: { type?: string; data?: Data }, isConnected: boolean): Promise<void> {
  const data: Data = payload?.data ?? {};
  const notConnected = (text: string) => console.warn(`[MoxGraphIntegration] Cannot ${text} - not connected to MOX`);
  switch (payload?.type) {
    case "trigger_mox_hotkey":
      console.log("[MoxGraphIntegration] Backend requested MOX hotkey trigger:", data.hotkey_id);
      if (!isConnected) return notConnected("trigger MOX hotkey");
      if (!isId(data.hotkey_id)) return noId("hotkey_id", "trigger a MOX hotkey");
      return moxService.triggerHotkey(data.hotkey_id);
    case "trigger_mox_model_change":
      console.log("[MoxGraphIntegration] Backend requested MOX model change:", data.model_id);
      if (!isConnected) return notConnected("change MOX model");
      if (!isId(data.model_id)) return noId("model_id", "change the MOX model");
      return moxService.requestModelLoad(data.model_id);
    case "trigger_mox_model_position_preset":
      console.log("[MoxGraphIntegration] Backend requested MOX model position preset:", data.preset_id);
      if (!isConnected) return notConnected("apply MOX position preset");
      return applyPositionPreset(data.preset_id);
    case "trigger_mox_effects_preset":
      console.log("[MoxGraphIntegration] Backend requested MOX effects preset:", data.preset_id);
      if (!isConnected) return notConnected("apply MOX effects preset");
      return applyEffectsPreset(data.preset_id);
    case "trigger_mox_model_move":
      console.log("[MoxGraphIntegration] Backend requested MOX model move:", data);
      if (!isConnected) return notConnected("move MOX model");
      return moxService.moveModel(data);
    default:
      return;
  }
}

export async function handleUnregisterShortcut(payload: { nodeId?: string; instanceId?: string }): Promise<void> {
  console.log("[MoxGraphIntegration] Backend requested keyboard shortcut cleanup:", payload?.nodeId);
  try {
    await invoke("unregister_graph_keyboard_shortcut", { nodeId: payload?.nodeId, instanceId: payload?.instanceId });
    console.log("[MoxGraphIntegration] Successfully cleaned up keyboard shortcut for node:", payload?.nodeId);
  } catch (error) {
    console.error("[MoxGraphIntegration] Failed to cleanup keyboard shortcut for node:", payload?.nodeId, error);
  }
}

/** Relays VTube Studio's events into the graphs and the graphs' avatar actions to VTube Studio. */
export function MoxGraphIntegration(isConnected: boolean): void {
  useEffect(() => {
    if (!isConnected) return;
    moxService.on("hotkeyTriggered", onHotkeyTriggered);
    moxService.on("modelLoaded", onModelLoaded);
    moxService.on("trackingStatusChanged", onTrackingStatusChanged);
    console.log("[MoxGraphIntegration] MOX event listeners registered");
    return () => {
      moxService.off("hotkeyTriggered", onHotkeyTriggered);
      moxService.off("modelLoaded", onModelLoaded);
      moxService.off("trackingStatusChanged", onTrackingStatusChanged);
      console.log("[MoxGraphIntegration] MOX event listeners removed");
    };
  }, [isConnected]);

  useEffect(() => {
    let active = true;
    const logged = (stop: Promise<UnlistenFn>) =>
      stop.catch((error): UnlistenFn => {
        console.error("[MoxGraphIntegration] Failed to listen for back-end requests:", error);
        return () => {};
      });
    const stops = [
      logged(listen<{ type?: string; data?: Data }>("mox_request", (e) => void handleMoxRequest(e.payload, isConnected))),
      logged(
        listen<{ nodeId?: string; instanceId?: string }>("unregister_keyboard_shortcut", (e) =>
          void handleUnregisterShortcut(e.payload),
        ),
      ),
    ];
    return () => {
      if (!active) return;
      active = false;
      for (const stop of stops) void stop.then((fn) => fn());
    };
  }, [isConnected]);
}
