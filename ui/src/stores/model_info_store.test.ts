import { beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../test/fake_platform";
import { MEMBER_NAMES } from "../test/member_names";
import { useFolderSettingsStore } from "./folder_settings_store";
import { getModelHotkeys, useModelInfoStore } from "./model_info_store";
import { resolveInside } from "./model_paths";

// A model folder as the shell's file access would show it: directories hold entries, files hold text.
type Tree = { [name: string]: Tree | string };
function serveFolder(root: string, tree: Tree, os = "linux") {
  const sep = os === "windows" ? "\\" : "/";
  const at = (path: string): Tree | string | undefined => {
    if (path === root) return tree;
    if (!path.startsWith(root + sep)) return undefined;
    return path
      .slice(root.length + 1)
      .split(sep)
      .reduce<Tree | string | undefined>((node, part) => (typeof node === "object" ? node[part] : undefined), tree);
  };
  platform.answers.set("plugin:os|os_type", () => os);
  platform.answers.set("plugin:fs|exists", (a) => at(String(a.path)) !== undefined);
  platform.answers.set("plugin:fs|read_dir", (a) => {
    const node = at(String(a.path));
    if (typeof node !== "object") throw `failed to read the folder ${a.path}`;
    return Object.entries(node).map(([name, v]) => ({ name, isDirectory: typeof v === "object" }));
  });
  platform.answers.set("plugin:fs|read_text_file", (a) => {
    const node = at(String(a.path));
    if (typeof node !== "string") throw `failed to open ${a.path}`;
    return node;
  });
}

const modelFile = (fields: object) => JSON.stringify(fields);
const fixture: Tree = {
  "notes.txt": "not a model",
  "..": { "evil.vtube.json": modelFile({ ModelID: "m-up" }) },
  Broken: { "broken.vtube.json": "{not json" },
  Hiyori: {
    "hiyori.vtube.json": modelFile({
      Name: "Hiyori",
      ModelID: "m-1",
      ModelSaveMetadata: { LastSavedDateUTC: "2024-05-01T10:00:00Z" },
      FileReferences: { Icon: "./icons//hiyori.png", Model: "runtime\\hiyori.model3.json", IdleAnimation: "../../etc/passwd" },
      Hotkeys: [
        { Name: "Smile", IsActive: true },
        { Name: "Off", IsActive: false },
        { Name: "Wave", IsActive: true },
      ],
    }),
    "second.vtube.json": modelFile({ ModelID: "m-2" }),
  },
  Nameless: { "n.vtube.json": modelFile({ ModelID: "m-3", FileReferences: { Icon: "../Hiyori/icons/hiyori.png" } }) },
};

describe("resolveInside", () => {
  it.each([
    ["icon.png", "/m/A/icon.png"],
    ["./a//b\\c.png", "/m/A/a/b/c.png"],
    ["a/../b.png", "/m/A/b.png"],
    ["../B/icon.png", null],
    ["a/../../x", null],
    ["/etc/passwd", null],
    ["C:\\x.png", null],
    ["", null],
    [".", null],
  ])("%s -> %s", (reference, expected) => {
    expect(resolveInside("/m/A/", reference, "/")).toBe(expected);
  });
});

describe("useModelInfoStore.loadCurrentModel", () => {
  beforeEach(() => {
    platform.reset();
    localStorage.clear();
    useModelInfoStore.setState({ currentModel: null });
    useFolderSettingsStore.setState({ folderPath: "/home/u/Live2DModels", hasPermission: true });
    serveFolder("/home/u/Live2DModels", fixture);
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  it("reads the first model file of each directory and keeps only references inside the model's directory", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await useModelInfoStore.getState().loadCurrentModel("m-1");
    const model = useModelInfoStore.getState().currentModel!;
    expect(model).toMatchObject({ name: "Hiyori", modelID: "m-1", folderPath: "/home/u/Live2DModels/Hiyori" });
    expect(model.lastModified.toISOString()).toBe("2024-05-01T10:00:00.000Z");
    expect(model.files).toEqual({
      Icon: "/home/u/Live2DModels/Hiyori/icons/hiyori.png",
      Model: "/home/u/Live2DModels/Hiyori/runtime/hiyori.model3.json",
    });
    expect(getModelHotkeys(model).map((h) => h.Name)).toEqual(["Smile", "Wave"]);
    expect(error).toHaveBeenCalledWith("Error reading model directory Broken:", expect.anything());
    // The directory named ".." is never entered.
    expect(platform.commands("plugin:fs|read_dir").map((a) => a.path)).not.toContain("/home/u/Live2DModels/..");

    await useModelInfoStore.getState().loadCurrentModel("m-2");
    expect(useModelInfoStore.getState().currentModel).toBeNull();
  });

  it("names a model after its directory, dates it now and refuses an icon above it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ["Date"], now: new Date("2025-01-02T03:04:05Z") });
    await useModelInfoStore.getState().loadCurrentModel("m-3");
    vi.useRealTimers();
    const model = useModelInfoStore.getState().currentModel!;
    expect(model.name).toBe("Nameless");
    expect(model.lastModified.toISOString()).toBe("2025-01-02T03:04:05.000Z");
    expect(model.files).toEqual({});
  });

  it("keeps a file reference under each name a plain object already answers to", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const references = Object.fromEntries(MEMBER_NAMES.map((name) => [name, `${name}.png`]));
    serveFolder("/home/u/Live2DModels", { Odd: { "odd.vtube.json": modelFile({ ModelID: "m-odd", FileReferences: references }) } });
    await useModelInfoStore.getState().loadCurrentModel("m-odd");
    const files = useModelInfoStore.getState().currentModel!.files;
    expect(Object.entries(files)).toEqual(MEMBER_NAMES.map((name) => [name, `/home/u/Live2DModels/Odd/${name}.png`]));
  });

  it("joins with backslashes on Windows", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    useFolderSettingsStore.setState({ folderPath: "C:\\Models" });
    serveFolder("C:\\Models", fixture, "windows");
    await useModelInfoStore.getState().loadCurrentModel("m-1");
    expect(useModelInfoStore.getState().currentModel?.files.Icon).toBe("C:\\Models\\Hiyori\\icons\\hiyori.png");
  });

  it.each([
    ["no permission", () => useFolderSettingsStore.setState({ hasPermission: false }), "MOX folder not accessible, cannot load current model icon"],
    ["a folder gone", () => useFolderSettingsStore.setState({ folderPath: "/gone" }), "MOX folder no longer exists"],
    ["an unknown id", () => {}, "Current model with ID m-9 not found in MOX directory"],
  ])("clears the model with %s", async (_, arrange, line) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    useModelInfoStore.setState({ currentModel: { name: "old" } as never });
    arrange();
    await useModelInfoStore.getState().loadCurrentModel("m-9");
    expect(useModelInfoStore.getState().currentModel).toBeNull();
    expect(log).toHaveBeenCalledWith(line);
  });
});
