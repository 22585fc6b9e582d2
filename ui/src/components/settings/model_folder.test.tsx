import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DirEntry } from "../../platform/files";
import { flush, platform } from "../../test/fake_platform";
import { validateModelFolder } from "./model_folder";
import { ModelFolderPicker } from "./ModelFolderPicker";

type Tree = Record<string, DirEntry[] | "unreadable">;
const dir = (name: string): DirEntry => ({ name, isDirectory: true });
const file = (name: string): DirEntry => ({ name, isDirectory: false });

// A file system of listings by path; paths not in the tree do not exist.
function serve(tree: Tree) {
  platform.answers.set("plugin:fs|exists", ({ path }) => String(path) in tree);
  platform.answers.set("plugin:fs|read_dir", ({ path }) => {
    const entries = tree[String(path)];
    if (!entries || entries === "unreadable") throw new Error("permission denied");
    return entries;
  });
}

beforeEach(() => {
  platform.reset();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(cleanup);

describe("model folder check", () => {
  it.each<[string, Tree, string | null]>([
    ["a folder with a model in a sub-folder", { "/m": [dir("Hiyori")], "/m/Hiyori": [file("Hiyori.vtube.json")] }, null],
    [
      "one listable model sub-folder among unreadable ones",
      { "/m": [dir("Locked"), dir("Hiyori"), dir("Gone")], "/m/Locked": "unreadable", "/m/Hiyori": [file("Hiyori.vtube.json")] },
      null,
    ],
    ["a missing folder", {}, "moxFolder.folderNotExist"],
    ["sub-folders without model files", { "/m": [dir("A"), file("x.vtube.json")], "/m/A": [file("a.json")] }, "moxFolder.noMOXModels"],
    ["a model file directly in the folder", { "/m": [file("Hiyori.vtube.json")] }, "moxFolder.noMOXModels"],
    ["a directory named like a model file", { "/m": [dir("A")], "/m/A": [dir("fake.vtube.json")] }, "moxFolder.noMOXModels"],
    ["an unreadable folder", { "/m": "unreadable" }, "moxFolder.cannotReadFolder"],
  ])("%s", async (_name, tree, errorKey) => {
    serve(tree);
    const check = await validateModelFolder("/m");
    expect(check).toEqual(errorKey === null ? { ok: true } : { ok: false, errorKey });
  });

  it("reports an existence test that throws as a failed validation", async () => {
    platform.answers.set("plugin:fs|exists", () => {
      throw new Error("scope refused");
    });
    expect(await validateModelFolder("/m")).toEqual({ ok: false, errorKey: "moxFolder.validationFailed" });
  });
});

describe("model folder picker", () => {
  const MODELS: Tree = { "/m": [dir("Hiyori")], "/m/Hiyori": [file("Hiyori.vtube.json")] };

  async function pick(answer: () => unknown, onPathSelected = vi.fn()) {
    serve(MODELS);
    platform.answers.set("plugin:dialog|open", answer);
    render(<ModelFolderPicker onPathSelected={onPathSelected} />);
    fireEvent.click(screen.getByRole("button", { name: "Select MOX Folder" }));
    const browse = screen.getByRole("button", { name: "Browse for Live2DModels Folder" }) as HTMLButtonElement;
    expect(browse.disabled).toBe(true);
    fireEvent.click(screen.getByRole("checkbox"));
    expect(browse.disabled).toBe(false);
    fireEvent.click(browse);
    await act(() => flush(10));
    return onPathSelected;
  }

  it("grants a folder that passes the check and closes", async () => {
    const selected = await pick(() => "/m");
    expect(selected).toHaveBeenCalledWith("/m");
    expect(platform.commands("plugin:dialog|open")[0]).toMatchObject({
      options: { directory: true, multiple: false, title: "Select VTube Studio Live2DModels Folder" },
    });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each<[string, () => unknown, string | null]>([
    ["a folder that fails the check shows its error", () => "/elsewhere", null],
    ["a failing chooser shows its own error", () => {
      throw new Error("no portal");
    }, "Failed to open folder dialog"],
    ["a cancelled chooser changes nothing", () => null, ""],
  ])("%s and stores nothing", async (_name, answer, text) => {
    const selected = await pick(answer);
    expect(selected).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
    const error = screen.queryByTestId("folder-error")?.textContent ?? "";
    expect(error).toBe(text ?? "Selected folder does not exist");
  });

  it("with a folder given, shows it and unmounts it with the empty text", async () => {
    const selected = vi.fn();
    render(<ModelFolderPicker currentPath="/m" onPathSelected={selected} />);
    fireEvent.click(screen.getByRole("button", { name: "Change MOX Folder" }));
    expect(screen.getByTestId("current-folder").textContent).toBe("/m");
    expect(screen.queryByRole("checkbox")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Unmount Folder" }));
    await act(flush);
    expect(selected).toHaveBeenCalledWith("");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
