import { beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_COLOURS } from "./sheet";
import { THEMES_KEY, defaultTheme, deleteTheme, loadStoredThemes, saveTheme, themeColours, type SheetTheme } from "./themes";

const COLOURS = { backgroundColor: "#000000", primaryColor: "#111111", secondaryColor: "#222222", triggerColor: "#333333" };
const stored = () => JSON.parse(localStorage.getItem(THEMES_KEY) ?? "null");
const names = (list: SheetTheme[]) => list.map((t) => t.name);

beforeEach(() => localStorage.clear());

describe("sheet themes", () => {
  it.each([
    ["nothing stored", null, []],
    ["text that is not JSON", "{oops", []],
    ["JSON that is not a list", '{"name":"x"}', []],
    ["a list with a broken entry", JSON.stringify([{ name: "Dark", ...COLOURS }, 7, { name: "half" }]), ["Dark"]],
  ])("load with %s", (_, text, expected) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    if (text !== null) localStorage.setItem(THEMES_KEY, text);
    expect(names(loadStoredThemes())).toEqual(expected);
  });

  it("saves a trimmed name, a duplicate as a second theme, and stores only the user's themes", () => {
    let list = [defaultTheme("default")];
    list = saveTheme(list, "  Dark ", COLOURS);
    list = saveTheme(list, "Dark", COLOURS);
    expect(names(list)).toEqual(["default", "Dark", "Dark"]);
    expect(stored()).toEqual([
      { name: "Dark", ...COLOURS, isDefault: false },
      { name: "Dark", ...COLOURS, isDefault: false },
    ]);
  });

  it.each([
    ["the default is refused", 0, 1, ["default", "A", "B", "C"], 1],
    ["the selected one clears the selection", 2, 2, ["default", "A", "C"], null],
    ["one before the selected keeps the same theme selected", 1, 3, ["default", "B", "C"], 2],
    ["one after the selected keeps the index", 3, 1, ["default", "A", "B"], 1],
  ])("deleting: %s", (_, index, selected, left, nowSelected) => {
    const list = ["A", "B", "C"].reduce((l, n) => saveTheme(l, n, COLOURS), [defaultTheme("default")]);
    const result = deleteTheme(list, index, selected);
    expect(names(result.themes)).toEqual(left);
    expect(result.selected).toBe(nowSelected);
    expect(names(stored())).toEqual(left.slice(1));
  });

  it("gives an older theme without a trigger colour the default one", () => {
    const { triggerColor: _, ...old } = COLOURS;
    expect(themeColours({ name: "old", ...old, isDefault: false } as SheetTheme).triggerColor).toBe(DEFAULT_COLOURS.triggerColor);
  });
});
