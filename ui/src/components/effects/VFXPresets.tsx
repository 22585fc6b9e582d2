import { Download, Upload } from "lucide-react";
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { downloadBlob } from "../../services/download";
import { moxService } from "../../services/mox_service";
import { uniquePresetId } from "../../services/preset_ids";
import { useVFXStore, type EffectPreset } from "../../stores/vfx_store";
import { PresetNameBox, PresetRows } from "../positions/PresetRows";
import type { Effect } from "./effects_logic";

export const PRESET_FILE_ENDING = ".effects.json";

export interface PostProcessingData {
  effects: unknown;
  supported: unknown;
  active: unknown;
}

const effectsOf = (data: PostProcessingData | null): Effect[] => (Array.isArray(data?.effects) ? (data.effects as Effect[]) : []);

/** Imports the chosen files that end in ".effects.json"; failures are reported in the log only. */
export async function importPresetFiles(files: File[]): Promise<void> {
  const valid = files.filter((f) => f.name.toLowerCase().endsWith(PRESET_FILE_ENDING));
  if (valid.length === 0) {
    console.error("No valid .effects.json files selected");
    return;
  }
  if (valid.length < files.length) {
    console.warn(files.length - valid.length + " files were skipped (only .effects.json files are allowed)");
  }
  let ok = 0;
  const errors: string[] = [];
  for (const file of valid) {
    let content: string;
    try {
      content = await file.text();
    } catch (error) {
      errors.push(`${file.name}: Failed to read file - ${error instanceof Error ? error.message : String(error)}`);
      continue;
    }
    if (useVFXStore.getState().importPreset(content, file.name)) ok++;
    else errors.push(`${file.name}: Invalid preset format`);
  }
  console.log("Import complete: " + ok + " successful, " + errors.length + " failed");
  if (errors.length > 0) console.error("Import errors:", errors);
}

export function exportPresetFile(preset: EffectPreset): void {
  const text = useVFXStore.getState().exportPreset(preset.id);
  if (text === null) return;
  downloadBlob(`${preset.name || "vfx-preset"}${PRESET_FILE_ENDING}`, new Blob([text], { type: "application/json" }));
}

export function VFXPresets(props: { isConnected: boolean; data: PostProcessingData | null; onApplied?: () => void }) {
  const { t } = useTranslation();
  const store = useVFXStore();
  const fileInput = useRef<HTMLInputElement>(null);
  const activeCount = effectsOf(props.data).filter((e) => e.effectIsActive === true).length;

  const save = () => {
    const name = store.newPresetName.trim();
    if (!props.data || name === "") return;
    if (activeCount === 0) {
      console.warn("No active effects to save");
      return;
    }
    const data = store.getActiveEffectsFromData(props.data);
    const id = uniquePresetId(String(Date.now()), useVFXStore.getState().presets);
    store.addPreset({ id, name, data, isDefault: false });
    store.setNewPresetName("");
  };

  const apply = (preset: EffectPreset) => {
    if (!props.isConnected) {
      console.log("Not connected, cannot apply VFX preset");
      return;
    }
    const groups = Array.isArray(preset.data?.ConfigLists) ? preset.data.ConfigLists.length : 0;
    if (groups === 0 || effectsOf(props.data).length === 0) return;
    console.log("Applying VFX preset:", preset.name, groups);
    if (store.applyPreset(preset.id, moxService)) props.onApplied?.();
  };

  return (
    <div className="flex flex-col gap-4">
      <PresetNameBox
        title={t("vfx.saveCurrentEffects")}
        summary={t("vfx.currentActiveEffects", { count: activeCount })}
        placeholder={t("vfx.enterPresetName")}
        saveLabel={t("vfx.save")}
        value={store.newPresetName}
        onChange={store.setNewPresetName}
        onSave={save}
        saveDisabled={store.newPresetName.trim() === "" || activeCount === 0}
      >
        <button type="button" title={t("vfx.importTooltip")} aria-label={t("vfx.importTooltip")} onClick={() => fileInput.current?.click()} className="rounded border p-1.5">
          <Upload className="size-4" />
        </button>
        <input
          ref={fileInput}
          type="file"
          multiple
          accept={PRESET_FILE_ENDING}
          className="hidden"
          data-testid="preset-import"
          onChange={(e) => {
            const files = [...(e.target.files ?? [])];
            e.target.value = "";
            void importPresetFiles(files);
          }}
        />
      </PresetNameBox>
      <PresetRows<EffectPreset>
        presets={store.presets}
        heading={t("vfx.presets")}
        emptyTitle={t("vfx.noPresetsSaved")}
        emptyText={t("vfx.saveFirstPreset")}
        onApply={apply}
        applyDisabled={!props.isConnected}
        onRename={(id, name) => store.updatePreset(id, { name })}
        onDelete={store.deletePreset}
        editing={store.editingPreset}
        setEditing={store.setEditingPreset}
        editingName={store.editingName}
        setEditingName={store.setEditingName}
        extraButtons={(preset) => (
          <button type="button" aria-label={t("common.export")} onClick={() => exportPresetFile(preset)} className="rounded p-1 hover:bg-accent">
            <Download className="size-4" />
          </button>
        )}
      />
    </div>
  );
}
