import { useState } from "react";
import { useTranslation } from "react-i18next";
import type { ModelPosition } from "../../services/mox_service";
import { uniquePresetId } from "../../services/preset_ids";
import { useModelControlStore, type PositionPreset } from "../../stores/model_control_store";
import { PresetNameBox, PresetRows } from "./PresetRows";
import { applyPositionPreset } from "../../stores/position_presets";

export function PositionPresets(props: { isConnected: boolean; shown: ModelPosition | null }) {
  const { t } = useTranslation();
  const presets = useModelControlStore((s) => s.presetPositions);
  const addPreset = useModelControlStore((s) => s.addPreset);
  const updatePreset = useModelControlStore((s) => s.updatePreset);
  const deletePreset = useModelControlStore((s) => s.deletePreset);
  const [name, setName] = useState("");
  const [editing, setEditing] = useState<string | null>(null);
  const [editingName, setEditingName] = useState("");
  const { shown } = props;

  const save = () => {
    const trimmed = name.trim();
    if (!shown || trimmed === "") return;
    const id = uniquePresetId(String(Date.now()), useModelControlStore.getState().presetPositions);
    addPreset({ id, name: trimmed, position: { ...shown }, isDefault: false });
    setName("");
  };

  return (
    <div className="flex flex-col gap-4">
      {shown && (
        <PresetNameBox
          title={t("modelControl.saveCurrentPosition")}
          summary={`X: ${shown.positionX.toFixed(3)}, Y: ${shown.positionY.toFixed(3)}, ${t("modelControl.rotation")}: ${shown.rotation.toFixed(1)}°, ${t("modelControl.size")}: ${shown.size.toFixed(1)}`}
          placeholder={t("modelControl.enterPresetName")}
          saveLabel={t("modelControl.save")}
          value={name}
          onChange={setName}
          onSave={save}
          saveDisabled={name.trim() === ""}
        />
      )}
      <PresetRows<PositionPreset>
        presets={presets}
        heading={t("modelControl.presets")}
        emptyTitle={t("modelControl.noPresetsSaved")}
        emptyText={t("modelControl.saveFirstPreset")}
        onApply={(p) => applyPositionPreset(p, props.isConnected)}
        onRename={(id, n) => updatePreset(id, { name: n })}
        onDelete={deletePreset}
        editing={editing}
        setEditing={setEditing}
        editingName={editingName}
        setEditingName={setEditingName}
      />
    </div>
  );
}
