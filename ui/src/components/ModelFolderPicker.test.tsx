import { beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../test/fake_platform";
import { validateModelFolder } from "./ModelFolderPicker";

type Tree = Record<string, Array<{ name: string; isDirectory: boolean }> | "unreadable">;

function serve(tree: Tree) {
  platform.answers.set("plugin:fs|exists", (a) => String(a.path) in tree);
  platform.answers.set("plugin:fs|read_dir", (a) => {
    const entries = tree[String(a.path)];
    if (entries === undefined || entries === "unreadable") throw new Error("permission denied");
    return entries;
  });
}

const dir = (name: string) => ({ name, isDirectory: true });
const file = (name: string) => ({ name, isDirectory: false });

beforeEach(() => {
  platform.reset();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("validateModelFolder", () => {
  it.each([
    ["a missing folder", {}, "moxFolder.folderNotExist"],
    ["an unreadable folder", { "/m": "unreadable" }, "moxFolder.cannotReadFolder"],
    ["a folder without model sub-folders", { "/m": [dir("a"), file("x.vtube.json")], "/m/a": [file("readme.txt")] }, "moxFolder.noMOXModels"],
    ["a model folder itself", { "/m": [file("Akari.vtube.json")] }, "moxFolder.noMOXModels"],
    ["a folder with one model sub-folder", { "/m": [dir("bad"), dir("Akari"), dir("..")], "/m/bad": "unreadable", "/m/Akari": [file("Akari.vtube.json")] }, null],
  ] as Array<[string, Tree, string | null]>)("%s gives %s", async (_, tree, answer) => {
    serve(tree);
    expect(await validateModelFolder("/m")).toBe(answer);
  });
});
