import type { MOXWebSocketService } from "../services/mox_service";
import { buildPresetContent, mapPresetToConfigs, type PresetContent } from "../services/effect_presets";
import { uniquePresetId } from "../services/preset_ids";
import { createPersistedStore } from "./persisted";

export interface EffectPreset {
  id: string;
  name: string;
  data: PresetContent;
  isDefault: boolean;
}

type Link = Pick<MOXWebSocketService, "isConnected" | "postProcessingData" | "updatePostProcessing">;

export interface VFXStore {
  presets: EffectPreset[];
  editingPreset: string | null;
  editingName: string;
  newPresetName: string;
  setPresets(list: EffectPreset[]): void;
  addPreset(p: EffectPreset): void;
  updatePreset(id: string, partial: Partial<EffectPreset>): void;
  deletePreset(id: string): void;
  setEditingPreset(v: string | null): void;
  setEditingName(v: string): void;
  setNewPresetName(v: string): void;
  exportPreset(id: string): string | null;
  importPreset(text: string, fileName?: string): boolean;
  getActiveEffectsFromData(data: { effects?: unknown } | null | undefined): PresetContent;
  applyPreset(id: string, link: Link): boolean;
}

const PRESET_FILE_ENDING = ".effects.json";

export const useVFXStore = createPersistedStore<VFXStore>(
  {
    name: "mox_vfx_store",
    partialize: ({ presets, editingPreset, editingName, newPresetName }) => ({ presets, editingPreset, editingName, newPresetName }),
  },
  (set, get) => ({
    presets: [],
    editingPreset: null,
    editingName: "",
    newPresetName: "",
    setPresets(list) {
      if (JSON.stringify(list) !== JSON.stringify(get().presets)) set({ presets: list });
    },
    addPreset: (p) => set((s) => ({ presets: [...s.presets, p] })),
    updatePreset: (id, partial) => set((s) => ({ presets: s.presets.map((p) => (p.id === id ? { ...p, ...partial } : p)) })),
    deletePreset: (id) => set((s) => ({ presets: s.presets.filter((p) => p.id !== id) })),
    setEditingPreset: (v) => void (get().editingPreset !== v && set({ editingPreset: v })),
    setEditingName: (v) => void (get().editingName !== v && set({ editingName: v })),
    setNewPresetName: (v) => void (get().newPresetName !== v && set({ newPresetName: v })),

    exportPreset(id) {
      const preset = get().presets.find((p) => p.id === id);
      if (!preset) return null;
      try {
        return JSON.stringify(preset.data, null, 2);
      } catch (error) {
        console.error("Failed to export preset:", error);
        return null;
      }
    },

    importPreset(text, fileName) {
      let data: unknown;
      try {
        data = JSON.parse(text);
      } catch (error) {
        console.error("Failed to import preset:", error);
        return false;
      }
      if (typeof data !== "object" || data === null || !Array.isArray((data as PresetContent).ConfigLists)) return false;
      let name = "Imported Preset";
      if (fileName !== undefined) {
        if (!fileName.toLowerCase().endsWith(PRESET_FILE_ENDING)) {
          console.error("Only .effects.json files are allowed for import");
          return false;
        }
        name = fileName.slice(0, fileName.length - PRESET_FILE_ENDING.length);
      }
      const id = uniquePresetId(`${Date.now()}_imported`, get().presets);
      get().addPreset({ id, name, data: data as PresetContent, isDefault: false });
      return true;
    },

    getActiveEffectsFromData(data) {
      console.log("Processing MOX data for preset creation:", data?.effects);
      const content = buildPresetContent(data?.effects, console.log);
      console.log("Generated ConfigLists:", content.ConfigLists);
      return content;
    },

    applyPreset(id, link) {
      const preset = get().presets.find((p) => p.id === id);
      if (!preset) {
        console.warn("[VFXStore] Preset not found:", id);
        return false;
      }
      const lists = preset.data?.ConfigLists;
      const effects = link.postProcessingData?.effects;
      if (!link.isConnected) {
        console.warn("[VFXStore] Cannot apply preset - not connected to VTube Studio");
        return false;
      }
      if (!Array.isArray(lists) || lists.length === 0) {
        console.warn(`[VFXStore] Cannot apply preset "${preset.name}" - it holds no effect settings`);
        return false;
      }
      // The list of effects is loaded by the Effects tab, once per connection.
      if (!Array.isArray(effects) || effects.length === 0) {
        console.warn(
          `[VFXStore] Cannot apply preset "${preset.name}" - VTube Studio's effects are not loaded yet: ` +
            "open the Effects tab once after connecting, then try again",
        );
        return false;
      }
      const { pairs, members, missing } = mapPresetToConfigs(preset.data, effects);
      for (const key of missing) {
        console.warn("No enumID found for config key:", key);
        console.warn("This suggests the effect may not be available or the preset file contains invalid keys");
      }
      console.log("Valid configs to apply:", pairs.length, "out of", members, "total configs");
      if (pairs.length === 0) {
        console.warn("No valid configs found in preset - nothing to apply");
        return false;
      }
      try {
        link.updatePostProcessing({
          postProcessingOn: true,
          setPostProcessingValues: true,
          postProcessingValues: pairs,
          postProcessingFadeTime: 0.5,
          setAllOtherValuesToDefault: true,
          usingRestrictedEffects: false,
        });
        console.log("[VFXStore] ✅ Successfully applied VFX effects preset:", preset.name);
        return true;
      } catch (error) {
        console.error("[VFXStore] ❌ Failed to apply VFX effects preset:", preset.name, error);
        return false;
      }
    },
  }),
);
