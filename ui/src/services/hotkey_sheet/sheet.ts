// The records a hotkey sheet is made of: its rows, their groups, the font sizes and the PDF job.
// Shared by the page and the PDF worker: nothing here may pull in the page's stores or texts.
import type { CurrentModel } from "../model_file";
import type { BoardHotkey } from "../hotkey_board";
import { formatTriggerKeys } from "../trigger_keys";

export type SheetHotkey = BoardHotkey;
/** Group title to rows; insertion order is the order groups were first met. */
export type GroupedHotkeys = Map<string, SheetHotkey[]>;
export type SheetGrouping = "folder" | "type";
export type SizeId = "s" | "m" | "l";

export interface SheetFontSize {
  id: SizeId;
  name: string;
  titleSize: number;
  groupTitleSize: number;
  hotkeySize: number;
  triggerSize: number;
}

export const FONT_SIZE_OPTIONS: SheetFontSize[] = [
  { id: "s", name: "S", titleSize: 20, groupTitleSize: 15, hotkeySize: 9, triggerSize: 7 },
  { id: "m", name: "M", titleSize: 24, groupTitleSize: 18, hotkeySize: 11, triggerSize: 8 },
  { id: "l", name: "L", titleSize: 30, groupTitleSize: 22, hotkeySize: 14, triggerSize: 11 },
];

export const fontSizeFor = (id: string, options: SheetFontSize[] = FONT_SIZE_OPTIONS): SheetFontSize =>
  options.find((o) => o.id === id) ?? options.find((o) => o.id === "m") ?? FONT_SIZE_OPTIONS[1];

export interface SheetColours {
  backgroundColor: string;
  primaryColor: string;
  secondaryColor: string;
  triggerColor: string;
}

export const DEFAULT_COLOURS: SheetColours = {
  backgroundColor: "#ffffff",
  primaryColor: "#2c3e50",
  secondaryColor: "#7f8c8d",
  triggerColor: "#6b7280",
};

export interface SheetConfig extends SheetColours {
  groupingMode: SheetGrouping;
  columnCount: number;
  selectedFontSize: SizeId;
  showModelIcon: boolean;
  modelIconSize: SizeId;
  showGroupNumbers: boolean;
  showConnectorLines: boolean;
  useShortTriggerKeys: boolean;
  artist: string;
  rigger: string;
  /** The free text, labelled "Custom Text". */
  date: string;
}

/** Where every opening of the sheet starts; the short-names flag comes from web storage instead. */
export const INITIAL_SHEET_SETTINGS: Omit<SheetConfig, "useShortTriggerKeys"> = {
  groupingMode: "folder",
  columnCount: 2,
  selectedFontSize: "m",
  showModelIcon: true,
  modelIconSize: "l",
  showGroupNumbers: false,
  showConnectorLines: true,
  artist: "",
  rigger: "",
  date: "",
  ...DEFAULT_COLOURS,
};

export interface SheetTranslations {
  noModelLoaded: string;
  artist: string;
  rigger: string;
}

/** What the page posts to the PDF worker. Groups travel as pairs: a Map's order survives cloning too, but pairs read plainly. */
export interface PdfJob {
  currentModel: CurrentModel | null;
  groupedHotkeys: Array<[string, SheetHotkey[]]>;
  config: SheetConfig;
  fontSizeOptions: SheetFontSize[];
  translations: SheetTranslations;
  iconDataUrl?: string;
}

export interface PdfResult {
  pdfBlob: Blob;
  filename: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** Text from a model file as every form of the sheet shows it: each control character as a space. */
export const shownText = (value: string) => value.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ");

const shownKey = (key: unknown) => (typeof key === "string" ? shownText(key) : undefined);

/** A row's trigger keys, full names unless short ones are asked for; key names come from the model file too. */
export const sheetTriggerLabel = (row: SheetHotkey, short: boolean) => {
  const t = row.originalTriggers;
  return t ? formatTriggerKeys(shownKey(t.Trigger1), shownKey(t.Trigger2), shownKey(t.Trigger3), short) : "";
};

export const rowName = (row: SheetHotkey) => shownText(row.name || "Unnamed");

/** "{name}_hotkeys.{ending}", with "model" for a model without a name. */
export const sheetFileName = (modelName: string | undefined, ending: string) => `${modelName || "model"}_hotkeys.${ending}`;

/** Whether the model file names an icon. */
export const modelNamesIcon = (model: CurrentModel | null) => text(model?.model.FileReferences?.Icon) !== "";
