import { moxService, type ModelPosition } from "../services/mox_service";
import { useModelControlStore, type PositionPreset } from "./model_control_store";

/** The preset's four numbers, or null when its record holds no usable position. */
export function presetPosition(preset: PositionPreset): ModelPosition | null {
  const p = preset.position as Partial<ModelPosition> | undefined;
  if (!p || typeof p !== "object") return null;
  const fields = [p.positionX, p.positionY, p.rotation, p.size];
  if (!fields.every((v) => typeof v === "number" && Number.isFinite(v))) return null;
  return { positionX: p.positionX!, positionY: p.positionY!, rotation: p.rotation!, size: p.size! };
}

/** Moves the model to a preset from the Positions tab's list. */
export function applyPositionPreset(preset: PositionPreset, isConnected: boolean): void {
  if (!isConnected) {
    console.log("Not connected, cannot move model from preset");
    return;
  }
  const position = presetPosition(preset);
  if (!position) return;
  console.log("Moving model to preset position:", position);
  const store = useModelControlStore.getState();
  store.setLocalPosition(position);
  moxService.moveModel({ timeInSeconds: store.fadeTime, valuesAreRelativeToModel: false, ...position });
}
