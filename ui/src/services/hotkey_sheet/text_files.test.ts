import { beforeEach, describe, expect, it } from "vitest";
import i18n, { changeLanguage } from "../../i18n";
import { useModelInfoStore } from "../../stores/model_info_store";
import { sheetModel } from "../../test/sheet_model";
import { groupSheetHotkeys } from "./grouping";
import { buildHotkeySheetCsv, buildHotkeySheetMarkdown, csvBlob, csvField } from "./text_files";

const t = (key: string) => i18n.t(key);
const base = { groupingMode: "folder" as const, artist: "", rigger: "", date: "", showGroupNumbers: false, t };
/** The sheet's options with the model on show. */
const withModel = <T extends object>(extra: T = {} as T) => ({ ...base, model: useModelInfoStore.getState().currentModel, ...extra });
const titles = (groups: Map<string, unknown[]>) => [...groups].map(([title, rows]) => `${title}:${rows.length}`);

beforeEach(() => {
  useModelInfoStore.setState({ currentModel: sheetModel() });
});

describe("grouping", () => {
  it.each([
    ["folder", ["Faces:2", "Moves:1", "No Folder:1"]],
    ["type", ["Toggle Expression:2", "Trigger Animation:1", "Unset:1"]],
  ] as const)("by %s keeps first-met group order and file order, active hotkeys only", (mode, expected) => {
    const groups = groupSheetHotkeys(sheetModel(), mode);
    expect(titles(groups)).toEqual(expected);
    expect(groups.get([...groups.keys()][0])!.map((r) => r.name)).toEqual(["Smile", "笑顔"]);
  });

  it("has no groups without a model, and titles follow the language", async () => {
    expect(groupSheetHotkeys(null, "folder").size).toBe(0);
    expect(groupSheetHotkeys(null, "type").size).toBe(0);
    await changeLanguage("es");
    try {
      expect(titles(groupSheetHotkeys(sheetModel(), "folder"))).toContain("Sin Carpeta:1");
    } finally {
      await changeLanguage("en");
    }
  });
});

describe("Markdown", () => {
  it("writes the title, details, groups with counts and full key names", () => {
    const text = buildHotkeySheetMarkdown(withModel({ artist: "Ann", date: "2024", showGroupNumbers: true }));
    expect(text.split("\n")).toEqual([
      "# テストモデル",
      "",
      "**Artist:** Ann  ",
      "**Custom Text:** 2024",
      "",
      "---",
      "",
      "## Faces (2)",
      "",
      "- **Smile** - `LeftControl + A`",
      "- **笑顔**",
      "",
      "## Moves (1)",
      "",
      '- **Wave, "big"** - `N1`',
      "",
      "## No Folder (1)",
      "",
      "- **Unnamed** - `RightShift + F1`",
      "",
      "",
    ]);
  });

  it("says so when there are no hotkeys, and names an unknown model", () => {
    useModelInfoStore.setState({ currentModel: null });
    expect(buildHotkeySheetMarkdown(withModel())).toBe("# Unknown Model\n\n---\n\n*No hotkeys found with the selected filter.*\n");
  });
});

describe("CSV", () => {
  it.each([
    ["plain", "plain"],
    ["a, b", '"a, b"'],
    ['say "hi"', '"say ""hi"""'],
    ["two\nlines", '"two\nlines"'],
    ["=HYPERLINK(1)", "'=HYPERLINK(1)"],
    ["+1", "'+1"],
    ["-cmd", "'-cmd"],
    ["@SUM(A1)", "'@SUM(A1)"],
    ['=1,"x"', `"'=1,""x"""`],
    ["a-b", "a-b"],
    ["", ""],
    ["Cr\r=1+1", '"Cr\r=1+1"'],
    ["tab\tinside", '"tab\tinside"'],
    ["\t=1+1", `"'\t=1+1"`],
    ["\r=1+1", `"'\r=1+1"`],
    [" =2+2", "' =2+2"],
    ["   +1", "'   +1"],
    ["\u00a0@SUM(A1)", "'\u00a0@SUM(A1)"],
    ["\u3000-1", "'\u3000-1"],
    ["\n=1", `"'\n=1"`],
    ["\u0001 \u000b=1", "'\u0001 \u000b=1"],
    [" a=b", " a=b"],
    ["  ", "  "],
  ])("field %j is written %j", (value, written) => {
    expect(csvField(value)).toBe(written);
  });

  it("writes the head lines, a group title and count on each group's first row only", () => {
    const text = buildHotkeySheetCsv(withModel({ artist: "Ann", rigger: "=Bob", date: "x", showGroupNumbers: true }));
    expect(text.split("\n")).toEqual([
      "Model Name,テストモデル",
      "Artist,Ann",
      "Rigger,'=Bob",
      "Custom Text,x",
      "",
      "Group,Count,Hotkey Name,Triggers",
      "Faces,2,Smile,LeftControl + A",
      ",,笑顔,",
      'Moves,1,"Wave, ""big""",N1',
      "No Folder,1,Unnamed,RightShift + F1",
      "",
    ]);
  });

  it.each([
    [false, "Group,Hotkey Name,Triggers", "No hotkeys found with the selected filter.,,"],
    [true, "Group,Count,Hotkey Name,Triggers", "No hotkeys found with the selected filter.,,,"],
  ])("without hotkeys (counts %s) pads the one row to the header's width", (showGroupNumbers, header, row) => {
    useModelInfoStore.setState({ currentModel: sheetModel([]) });
    expect(buildHotkeySheetCsv(withModel({ showGroupNumbers })).split("\n").slice(-3)).toEqual([header, row, ""]);
  });

  it("starts the file with a byte-order mark", async () => {
    const blob = csvBlob("a\n");
    expect(blob.type).toBe("text/csv;charset=utf-8;");
    const bytes = await new Promise<ArrayBuffer>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.readAsArrayBuffer(blob);
    });
    expect([...new Uint8Array(bytes)].slice(0, 4)).toEqual([0xef, 0xbb, 0xbf, 0x61]);
  });
});

describe("control characters in names and key names", () => {
  const hotkey = (Name: string, Folder = "Odd", Trigger1 = "A", Trigger2 = "") => ({ Name, Action: "ToggleExpression", HotkeyID: Name, Folder, IsActive: true, Triggers: { Trigger1, Trigger2, Trigger3: "", ScreenButton: -1 } });
  beforeEach(() => {
    useModelInfoStore.setState({
      currentModel: sheetModel(
        [
          hotkey("Cr\r=1+1"),
          hotkey("\tTabbed"),
          hotkey("Two\nlines", "F\nolder"),
          hotkey("\t=2+2", "\r@x", "\r=3"),
          hotkey("Keys", "Odd", "N3\n- trigger\titem", "\u0000"),
        ],
        "Mo\ndel",
      ),
    });
  });

  it("are shown as spaces in Markdown, one line per hotkey", () => {
    const lines = buildHotkeySheetMarkdown(withModel()).split("\n");
    expect(lines[0]).toBe("# Mo del");
    expect(lines.filter((l) => l.startsWith("- "))).toEqual([
      "- **Cr =1+1** - `A`",
      "- ** Tabbed** - `A`",
      "- **Keys** - `N3 - trigger item`",
      "- **Two lines** - `A`",
      "- ** =2+2** - ` =3`",
    ]);
    expect(lines).toContain("## F older");
    expect(lines.join("\n")).not.toMatch(/[\u0000-\u0009\u000b-\u001f]/);
  });

  it("are shown as spaces in CSV, each row one record, no cell left to run as a formula", () => {
    const rows = buildHotkeySheetCsv(withModel()).split("\n");
    expect(rows).toEqual([
      "Model Name,Mo del",
      "",
      "Group,Hotkey Name,Triggers",
      "Odd,Cr =1+1,A",
      ", Tabbed,A",
      ",Keys,N3 - trigger item",
      "F older,Two lines,A",
      "' @x,' =2+2,' =3",
      "",
    ]);
  });
});
