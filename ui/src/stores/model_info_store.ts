import { create } from "zustand";
import { exists, osType, readDir, readTextFile } from "../platform/files";
import type { CurrentModel, ModelFile } from "../services/model_file";
import { nameTable } from "../services/name_table";
import { useFolderSettingsStore } from "./folder_settings_store";
import { isPlainName, resolveInside, separatorFor, type Separator } from "./model_paths";

export { getModelHotkeys, type CurrentModel, type ModelFile, type ModelHotkey } from "../services/model_file";

export interface ModelInfoState {
  models: CurrentModel[];
  selectedModel: CurrentModel | null;
  currentModel: CurrentModel | null;
  isLoading: boolean;
  error: string | null;
  loadCurrentModel(modelId: string): Promise<void>;
  clearCurrentModel(): void;
}

const MODEL_FILE_SUFFIX = ".vtube.json";

// Paths in a model file come from outside the program: each must stay inside the model's directory.
function referencedFiles(model: ModelFile, directory: string, sep: Separator, name: string): Record<string, string> {
  // Keyed by the model file's own reference names.
  const files: Record<string, string> = nameTable();
  const refs = model.FileReferences;
  if (!refs || typeof refs !== "object") return files;
  for (const [kind, reference] of Object.entries(refs)) {
    if (typeof reference !== "string" || reference === "") continue;
    const path = resolveInside(directory, reference, sep);
    if (path) files[kind] = path;
    else console.warn(`Model ${name} refers to a file outside its folder, ignored:`, kind);
  }
  return files;
}

async function readModelDirectory(directory: string, sep: Separator) {
  const entries = await readDir(directory);
  const file = entries.find((e) => !e.isDirectory && isPlainName(e.name) && e.name.endsWith(MODEL_FILE_SUFFIX));
  if (!file) return null;
  const model = JSON.parse(await readTextFile(directory + sep + file.name)) as ModelFile;
  return model && typeof model === "object" ? model : null;
}

function modelRecord(model: ModelFile, directory: string, dirName: string, sep: Separator): CurrentModel {
  const saved = model.ModelSaveMetadata?.LastSavedDateUTC;
  const date = saved ? new Date(saved) : new Date();
  const name = typeof model.Name === "string" && model.Name !== "" ? model.Name : dirName;
  return {
    name,
    modelID: typeof model.ModelID === "string" ? model.ModelID : "",
    folderPath: directory,
    model,
    lastModified: Number.isNaN(date.getTime()) ? new Date() : date,
    files: referencedFiles(model, directory, sep, name),
  };
}

/** The current VTube Studio model's file, found in the chosen model folder. */
export const useModelInfoStore = create<ModelInfoState>()((set) => ({
  models: [],
  selectedModel: null,
  currentModel: null,
  isLoading: false,
  error: null,
  async loadCurrentModel(modelId) {
    if (!modelId) {
      set({ currentModel: null });
      return;
    }
    const { folderPath, hasPermission } = useFolderSettingsStore.getState();
    if (!folderPath || !hasPermission) {
      console.log("MOX folder not accessible, cannot load current model icon");
      set({ currentModel: null });
      return;
    }
    try {
      if (!(await exists(folderPath))) {
        console.log("MOX folder no longer exists");
        set({ currentModel: null });
        return;
      }
      const sep = separatorFor(await osType());
      const base = folderPath.replace(/[\\/]+$/, "");
      for (const entry of await readDir(folderPath)) {
        if (!entry.isDirectory || !isPlainName(entry.name)) continue;
        const directory = base + sep + entry.name;
        try {
          const model = await readModelDirectory(directory, sep);
          if (model?.ModelID !== modelId) continue;
          const currentModel = modelRecord(model, directory, entry.name, sep);
          console.log(`Loaded current model for header icon: ${currentModel.name}`);
          set({ currentModel });
          return;
        } catch (error) {
          console.error(`Error reading model directory ${entry.name}:`, error);
        }
      }
      console.log(`Current model with ID ${modelId} not found in MOX directory`);
      set({ currentModel: null });
    } catch (error) {
      console.error("Error loading current model:", error);
      set({ currentModel: null });
    }
  },
  clearCurrentModel: () => set({ currentModel: null }),
}));

// A cleared folder leaves no model of it on show.
useFolderSettingsStore.getState().onFolderCleared(() => useModelInfoStore.getState().clearCurrentModel());
