// The grouping rule every form of the sheet shares: the preview, the PDF job, Markdown and CSV.
import i18n, { hotkeyTypeLabel } from "../../i18n";
import { getModelHotkeys, type CurrentModel } from "../model_file";
import { entryFromModelHotkey } from "../hotkey_board";
import { shownText, type GroupedHotkeys, type SheetGrouping } from "./sheet";

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The current model's active hotkeys in file order, grouped by folder or by translated type. */
export function groupSheetHotkeys(currentModel: CurrentModel | null, mode: SheetGrouping): GroupedHotkeys {
  const groups: GroupedHotkeys = new Map();
  if (!currentModel) return groups;
  for (const hotkey of getModelHotkeys(currentModel)) {
    const row = entryFromModelHotkey(hotkey);
    const title =
      mode === "type" ? hotkeyTypeLabel(row.type || "Unset") : shownText(text(hotkey.Folder)) || i18n.t("modelInfo.noFolder");
    const list = groups.get(title);
    if (list) list.push(row);
    else groups.set(title, [row]);
  }
  return groups;
}

