// The sheet as Markdown and as CSV, drawn from the current model's file with the dialog's settings.
import type { TFunction } from "i18next";
import type { CurrentModel } from "../model_file";
import { groupSheetHotkeys } from "./grouping";
import { rowName, sheetTriggerLabel, shownText, type SheetGrouping } from "./sheet";

export interface TextSheetOptions {
  /** The model whose hotkeys the sheet lists; none gives an empty sheet of an unknown model. */
  model: CurrentModel | null;
  groupingMode: SheetGrouping;
  artist: string;
  rigger: string;
  date: string;
  showGroupNumbers: boolean;
  t: TFunction | ((key: string) => string);
}

const UNKNOWN_MODEL = "Unknown Model";

function sheetInput(options: TextSheetOptions) {
  const { model } = options;
  return { name: shownText(model?.name || UNKNOWN_MODEL), groups: [...groupSheetHotkeys(model, options.groupingMode)] };
}

const asLines = (lines: string[]) => lines.map((line) => `${line}\n`).join("");

export function buildHotkeySheetMarkdown(options: TextSheetOptions): string {
  const { t } = options;
  const { name, groups } = sheetInput(options);
  const lines = [`# ${name}`, ""];
  const details = [
    [t("preview.artist"), options.artist],
    [t("preview.rigger"), options.rigger],
    [t("preview.customText"), options.date],
  ]
    .filter(([, value]) => value !== "")
    .map(([label, value]) => `**${label}:** ${value}`);
  if (details.length > 0) lines.push(details.join("  \n"), "");
  lines.push("---", "");
  if (groups.length === 0) lines.push(`*${t("modelInfo.noHotkeysFound")}*`);
  for (const [title, rows] of groups) {
    lines.push(options.showGroupNumbers ? `## ${title} (${rows.length})` : `## ${title}`, "");
    for (const row of rows) {
      const keys = sheetTriggerLabel(row, false);
      lines.push(keys ? `- **${rowName(row)}** - \`${keys}\`` : `- **${rowName(row)}**`);
    }
    lines.push("");
  }
  return asLines(lines);
}

// A spreadsheet may run a cell as a formula when it starts with TAB or CR, or with =, +, - or @
// once the spaces it trims on import are gone; names reach here with their TABs already spaces.
const FORMULA_START = /^(?:[\t\r]|[\s\p{Cc}]*[=+\-@])/u;

/**
 * One CSV field. Text that a spreadsheet may run as a formula gets a leading apostrophe, since
 * hotkey names come from model files of any origin; a field holding CR, LF, TAB, a quote or the
 * separator is quoted.
 */
export function csvField(value: string): string {
  const safe = FORMULA_START.test(value) ? `'${value}` : value;
  return /[",\r\n\t]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

const csvRow = (fields: string[]) => fields.map(csvField).join(",");

export function buildHotkeySheetCsv(options: TextSheetOptions): string {
  const { t } = options;
  const { name, groups } = sheetInput(options);
  const lines = [csvRow(["Model Name", name])];
  if (options.artist !== "") lines.push(csvRow(["Artist", options.artist]));
  if (options.rigger !== "") lines.push(csvRow(["Rigger", options.rigger]));
  if (options.date !== "") lines.push(csvRow([t("preview.customText"), options.date]));
  lines.push("");
  const header = options.showGroupNumbers ? ["Group", "Count", "Hotkey Name", "Triggers"] : ["Group", "Hotkey Name", "Triggers"];
  lines.push(header.join(","));
  if (groups.length === 0) {
    lines.push(csvRow([t("modelInfo.noHotkeysFound"), ...header.slice(1).map(() => "")]));
  }
  for (const [title, rows] of groups) {
    rows.forEach((row, i) => {
      const group = i === 0 ? [title] : [""];
      if (options.showGroupNumbers) group.push(i === 0 ? String(rows.length) : "");
      lines.push(csvRow([...group, rowName(row), sheetTriggerLabel(row, false)]));
    });
  }
  return asLines(lines);
}

/** The CSV file's bytes: a byte-order mark first, so spreadsheets read it as UTF-8. */
export const csvBlob = (text: string) => new Blob(["\uFEFF" + text], { type: "text/csv;charset=utf-8;" });
export const markdownBlob = (text: string) => new Blob([text], { type: "text/markdown" });
