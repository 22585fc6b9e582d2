// A VTube Studio model file as the page reads it, and the model the page has found for it.
import { assetUrl } from "../platform/opener";

// The parts of a ".vtube.json" model file the page reads; the rest passes through.
export interface ModelHotkey {
  IsActive?: boolean;
  [field: string]: unknown;
}
export interface ModelFile {
  Name?: string;
  ModelID?: string;
  ModelSaveMetadata?: { LastSavedDateUTC?: string };
  FileReferences?: Record<string, unknown>;
  Hotkeys?: ModelHotkey[];
  [field: string]: unknown;
}

export interface CurrentModel {
  name: string;
  modelID: string;
  /** The model's directory inside the chosen folder. */
  folderPath: string;
  model: ModelFile;
  lastModified: Date;
  /** Every file the model file references, resolved inside its directory; unsafe references are left out. */
  files: Record<string, string>;
}

/** The model file's active hotkeys, in file order. */
export function getModelHotkeys(currentModel: CurrentModel | null): ModelHotkey[] {
  const hotkeys = currentModel?.model.Hotkeys;
  return Array.isArray(hotkeys) ? hotkeys.filter((h) => h?.IsActive === true) : [];
}

/** The loadable address of the model's icon, or null when its file names none. */
export function modelIconUrl(model: CurrentModel | null): string | null {
  const icon = model?.files?.Icon;
  if (typeof icon !== "string" || icon === "") return null;
  return assetUrl(icon.replace(/\\/g, "/"));
}
