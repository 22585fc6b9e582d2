// A model file for hotkey-sheet tests: two folders and none, an inactive hotkey, a name a CSV must
// quote, a Japanese name and one without a type.
import type { CurrentModel, ModelHotkey } from "../stores/model_info_store";

const keys = (Trigger1 = "", Trigger2 = "", Trigger3 = "") => ({ Trigger1, Trigger2, Trigger3, ScreenButton: -1 });

export const SHEET_HOTKEYS: ModelHotkey[] = [
  { Name: "Smile", Action: "ToggleExpression", HotkeyID: "h1", Folder: "Faces", IsActive: true, Triggers: keys("LeftControl", "A") },
  { Name: 'Wave, "big"', Action: "TriggerAnimation", HotkeyID: "h2", Folder: "Moves", IsActive: true, Triggers: keys("N1") },
  { Name: "笑顔", Action: "ToggleExpression", HotkeyID: "h3", Folder: "Faces", IsActive: true, Triggers: keys() },
  { Name: "Hidden", Action: "ToggleExpression", HotkeyID: "h4", Folder: "Faces", IsActive: false, Triggers: keys("B") },
  { Name: "", Action: "", HotkeyID: "h5", IsActive: true, Triggers: keys("RightShift", "", "F1") },
];

export function sheetModel(hotkeys: ModelHotkey[] = SHEET_HOTKEYS, name = "テストモデル"): CurrentModel {
  return {
    name,
    modelID: "m-sheet",
    folderPath: "/models/Sheet",
    model: { Name: name, ModelID: "m-sheet", FileReferences: { Icon: "icon.png" }, Hotkeys: hotkeys },
    lastModified: new Date(0),
    files: { Icon: "/models/Sheet/icon.png" },
  };
}
