import { jsPDF } from "jspdf";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { sheetModel, SHEET_HOTKEYS } from "../../test/sheet_model";
import { groupSheetHotkeys } from "./grouping";
import { drawHotkeySheet, estimateSheetHeight, MAX_PAGE_HEIGHT, parseColour } from "./pdf_layout";
import { FONT_SIZE_OPTIONS, INITIAL_SHEET_SETTINGS, type PdfJob, type SheetConfig } from "./sheet";
import type { ModelHotkey } from "../../stores/model_info_store";

const CONFIG: SheetConfig = { ...INITIAL_SHEET_SETTINGS, useShortTriggerKeys: false };

function job(config: Partial<SheetConfig> = {}, hotkeys: ModelHotkey[] = SHEET_HOTKEYS, name = "Sheet"): PdfJob {
  const currentModel = sheetModel(hotkeys, name);
  const full = { ...CONFIG, ...config };
  return {
    currentModel,
    groupedHotkeys: [...groupSheetHotkeys(currentModel, full.groupingMode)],
    config: full,
    fontSizeOptions: FONT_SIZE_OPTIONS,
    translations: { noModelLoaded: "No Model Loaded", artist: "Artist", rigger: "Rigger" },
  };
}

const many = (n: number): ModelHotkey[] =>
  Array.from({ length: n }, (_, i) => ({ Name: `Key ${i}`, Action: "ToggleExpression", HotkeyID: `k${i}`, Folder: "All", IsActive: true, Triggers: { Trigger1: "A" } }));

type PageInfoReader = { getPageInfo(n: number): { pageContext: { mediaBox: { bottomLeftY: number; topRightY: number } } } };

/** Page heights in mm of a drawn document. */
function pageHeights(doc: jsPDF): number[] {
  return Array.from({ length: doc.getNumberOfPages() }, (_, i) => {
    const internal = doc.internal as unknown as PageInfoReader;
    const box = internal.getPageInfo(i + 1).pageContext.mediaBox;
    return Math.round(((box.topRightY - box.bottomLeftY) * 25.4) / 72);
  });
}

beforeEach(() => {
  // Without the worker's faces the writer falls back to Helvetica, which these tests read as plain text.
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
});

describe("PDF sheet", () => {
  it.each([
    ["#2c3e50", [44, 62, 80]],
    ["2C3E50", [44, 62, 80]],
    ["#fff", [0, 0, 0]],
    ["red", [0, 0, 0]],
    ["#12345g", [0, 0, 0]],
  ])("colour %s reads as %j", (text, rgb) => {
    expect(parseColour(text)).toEqual(rgb);
  });

  it("estimates the height from the head, the details and each group's rows", () => {
    // 8.5 + icon 50 + 16 + (9 + 4) + 20 + three groups + 10, medium font, two columns.
    const groups = 3 * (12 + 9.5 + 12);
    expect(estimateSheetHeight(job())).toBeCloseTo(8.5 + 50 + 16 + 13 + 20 + groups + 10);
    // Two detail lines at 12 pt add 2 * (5 + 3) + 16; a model without an icon adds none.
    const noIcon = job({ artist: "a", rigger: "b" });
    noIcon.currentModel!.model.FileReferences = {};
    expect(estimateSheetHeight(noIcon)).toBeCloseTo(8.5 + 16 + 13 + 32 + 20 + groups + 10);
  });

  it.each([
    ["a short sheet fills one A4 page", 5, 1, [297]],
    ["200 hotkeys make one tall page", 200, 1, null],
    ["a sheet past the viewers' limit is broken into pages", 1200, 1, "split"],
  ] as const)("%s", (_, count, columns, expected) => {
    const sheet = job({ columnCount: columns }, many(count));
    const { doc, filename } = drawHotkeySheet(jsPDF, sheet);
    const heights = pageHeights(doc);
    const estimate = estimateSheetHeight(sheet);
    expect(filename).toBe("Sheet_hotkeys.pdf");
    expect(doc.internal.pageSize.getWidth()).toBeCloseTo(210);
    if (expected === null) expect(heights).toEqual([Math.round(estimate)]);
    else if (expected === "split") {
      expect(estimate).toBeGreaterThan(MAX_PAGE_HEIGHT);
      expect(heights.length).toBeGreaterThan(1);
      expect(Math.max(...heights)).toBeLessThanOrEqual(MAX_PAGE_HEIGHT);
      expect(heights.reduce((a, b) => a + b)).toBeGreaterThanOrEqual(estimate - 10 * heights.length);
      // Every row is drawn exactly once.
      const text = doc.output();
      expect(new Set(text.match(/\(Key \d+\) Tj/g)).size).toBe(count);
    } else expect(heights).toEqual(expected);
  });

  it("shows short key names only when asked, and draws connectors only when on", () => {
    const text = (config: Partial<SheetConfig>) => drawHotkeySheet(jsPDF, job(config)).doc.output();
    expect(text({})).toContain("(LeftControl + A) Tj");
    expect(text({ useShortTriggerKeys: true })).toContain("(L-Ctrl + A) Tj");
    // One dash run per row with keys: Smile, Wave and the unnamed one.
    const draws = (pdf: string) => (pdf.match(/\) Tj/g) ?? []).length;
    expect(draws(text({})) - draws(text({ showConnectorLines: false }))).toBe(3);
  });

  it("draws a name holding a TAB or a line break with a space in its place", () => {
    const odd = SHEET_HOTKEYS.map((h, i) => (i === 0 ? { ...h, Name: "Tab\tbed" } : i === 1 ? { ...h, Name: "Two\nlines" } : h));
    const text = drawHotkeySheet(jsPDF, job({}, odd, "Mo\rdel")).doc.output();
    expect(text).toContain("(Tab bed) Tj");
    expect(text).toContain("(Two lines) Tj");
    expect(text).toContain("(Mo del) Tj");
  });

  it("draws a key name holding a line break on one line, a space in its place", () => {
    const odd = SHEET_HOTKEYS.map((h, i) => (i === 1 ? { ...h, Triggers: { Trigger1: "N3\n- trigger\titem", Trigger2: "\r", Trigger3: "" } } : h));
    for (const useShortTriggerKeys of [false, true]) {
      const text = drawHotkeySheet(jsPDF, job({ useShortTriggerKeys }, odd)).doc.output();
      expect(text).toContain("(N3 - trigger item) Tj");
      expect(text).not.toContain("(- trigger");
    }
  });

  it("names a model without a name 'model' and titles it with the translation", () => {
    const sheet = job({}, SHEET_HOTKEYS, "");
    const { doc, filename } = drawHotkeySheet(jsPDF, sheet);
    expect(filename).toBe("model_hotkeys.pdf");
    expect(doc.output()).toContain("(No Model Loaded) Tj");
  });
});
