// The list part of a preset sheet: heading with count and edit toggle, one row per preset, and
// in edit mode a rename field and extra buttons per row.
import { Check, Pencil, PencilOff, Trash2, X } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

export interface PresetRowItem {
  id: string;
  name?: string;
}

export function PresetRows<P extends PresetRowItem>(props: {
  presets: P[];
  heading: string;
  emptyTitle: string;
  emptyText: string;
  onApply: (preset: P) => void;
  applyDisabled?: boolean;
  onRename: (id: string, name: string) => void;
  onDelete: (id: string) => void;
  editing: string | null;
  setEditing: (id: string | null) => void;
  editingName: string;
  setEditingName: (name: string) => void;
  /** More edit-mode buttons of a row (before delete). */
  extraButtons?: (preset: P) => ReactNode;
}) {
  const { t } = useTranslation();
  const [editMode, setEditMode] = useState(false);
  const { presets, editing, setEditing, editingName, setEditingName } = props;

  if (presets.length === 0) {
    return (
      <div className="flex flex-col items-center gap-1 py-6 text-center text-sm text-muted-foreground" data-testid="presets-empty">
        <p className="font-medium">{props.emptyTitle}</p>
        <p>{props.emptyText}</p>
      </div>
    );
  }

  const commitRename = (id: string) => {
    const name = editingName.trim();
    if (name === "") return;
    props.onRename(id, name);
    setEditing(null);
  };

  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold" data-testid="presets-heading">
          {props.heading} ({presets.length})
        </h3>
        <button
          type="button"
          title={editMode ? "Exit edit mode" : "Edit presets"}
          aria-label={editMode ? "Exit edit mode" : "Edit presets"}
          aria-pressed={editMode}
          onClick={() => setEditMode((on) => !on)}
          className="rounded p-1 hover:bg-accent"
        >
          {editMode ? <PencilOff className="size-4" /> : <Pencil className="size-4" />}
        </button>
      </div>
      <ul className="flex flex-col gap-1">
        {presets.map((preset) => (
          <li key={preset.id} className="flex items-center gap-2 rounded-md border p-2" data-preset-id={preset.id}>
            {editing === preset.id ? (
              <>
                <input
                  autoFocus
                  aria-label={t("common.rename")}
                  value={editingName}
                  onChange={(e) => setEditingName(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") commitRename(preset.id);
                    if (e.key === "Escape") setEditing(null);
                  }}
                  className="min-w-0 flex-1 rounded border px-2 py-1 text-sm"
                />
                <button type="button" aria-label={t("common.confirm")} onClick={() => commitRename(preset.id)} className="rounded p-1 hover:bg-accent">
                  <Check className="size-4" />
                </button>
                <button type="button" aria-label={t("common.cancel")} onClick={() => setEditing(null)} className="rounded p-1 hover:bg-accent">
                  <X className="size-4" />
                </button>
              </>
            ) : (
              <button
                type="button"
                disabled={props.applyDisabled}
                onClick={() => props.onApply(preset)}
                className="min-w-0 flex-1 truncate text-left text-sm font-medium disabled:opacity-50"
                data-testid="preset-apply"
              >
                {preset.name}
              </button>
            )}
            {editMode && editing !== preset.id && (
              <button
                type="button"
                aria-label={t("common.rename")}
                onClick={() => {
                  setEditingName(preset.name ?? "");
                  setEditing(preset.id);
                }}
                className="rounded p-1 hover:bg-accent"
              >
                <Pencil className="size-4" />
              </button>
            )}
            {editMode && props.extraButtons?.(preset)}
            {editMode && (
              <button
                type="button"
                aria-label={t("common.delete")}
                onClick={() => {
                  if (editing === preset.id) setEditing(null);
                  props.onDelete(preset.id);
                }}
                className="rounded p-1 text-red-600 hover:bg-accent"
              >
                <Trash2 className="size-4" />
              </button>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}

/** The name field and save button above a preset list. */
export function PresetNameBox(props: {
  title: string;
  summary: ReactNode;
  placeholder: string;
  saveLabel: string;
  value: string;
  onChange: (v: string) => void;
  onSave: () => void;
  saveDisabled: boolean;
  children?: ReactNode;
}) {
  return (
    <div className="flex flex-col gap-2 rounded-lg border p-3" data-testid="preset-save-box">
      <h3 className="text-sm font-semibold">{props.title}</h3>
      <p className="text-xs text-muted-foreground" data-testid="preset-summary">
        {props.summary}
      </p>
      <div className="flex items-center gap-2">
        <input
          value={props.value}
          placeholder={props.placeholder}
          onChange={(e) => props.onChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") props.onSave();
          }}
          className="min-w-0 flex-1 rounded border px-2 py-1 text-sm"
        />
        <button
          type="button"
          title={props.saveLabel}
          aria-label={props.saveLabel}
          disabled={props.saveDisabled}
          onClick={props.onSave}
          className="rounded bg-theme-500 px-3 py-1 text-sm text-white disabled:opacity-50"
        >
          {props.saveLabel}
        </button>
        {props.children}
      </div>
    </div>
  );
}
