import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { moxService } from "../../services/mox_service";
import { useFolderSettingsStore } from "../../stores/folder_settings_store";
import { useModelInfoStore, type ModelHotkey } from "../../stores/model_info_store";
import { useMoxConnectionStore } from "../../services/mox_connection_state";
import { sheetModel } from "../../test/sheet_model";
import { ModelDataCard, hotkeyFolders } from "./ModelDataCard";

const hk = (Name: string, Folder?: string): ModelHotkey => ({ Name, HotkeyID: Name, Action: "ToggleExpression", IsActive: true, ...(Folder === undefined ? {} : { Folder }) });
const FOLDERED = [hk("a", "Faces"), hk("b", ""), hk("c", "  "), hk("d"), hk("e", "Moves"), hk("f", "Faces")];

const filters = () => screen.queryAllByTestId("folder-filter").map((b) => b.textContent);
const shownNames = () => screen.queryAllByTestId("hotkey-button").map((b) => b.getAttribute("title"));

let load: ReturnType<typeof vi.fn<(modelId: string) => Promise<void>>>;
let clear: ReturnType<typeof vi.fn<() => void>>;

beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  load = vi.fn(async (_modelId: string) => {});
  clear = vi.fn(() => {});
  useModelInfoStore.setState({ currentModel: sheetModel(FOLDERED), isLoading: false, error: null, loadCurrentModel: load, clearCurrentModel: clear });
  useFolderSettingsStore.setState({ folderPath: "/models", hasPermission: true });
  useMoxConnectionStore.setState({ isConnected: true, modelId: "m-sheet", modelName: "Sheet" });
  moxService.modelId = "m-sheet";
});

afterEach(cleanup);

describe("model data card", () => {
  it("lists folders by code units, with one empty folder for blank and missing ones", () => {
    expect(hotkeyFolders(FOLDERED)).toEqual(["", "Faces", "Moves"]);
    expect(hotkeyFolders([hk("x", "b"), hk("y", "B")])).toEqual(["B", "b"]);
  });

  it("counts blank and missing folders under All only, and an empty one under No Folder", () => {
    render(<ModelDataCard />);
    expect(filters()).toEqual(["All (6)", "No Folder (1)", "Faces (2)", "Moves (1)"]);
    expect(shownNames()).toEqual(["a", "b", "c", "d", "e", "f"]);
    fireEvent.click(screen.getByText("No Folder (1)"));
    expect(shownNames()).toEqual(["b"]);
    expect(screen.getByText("Hotkeys (1)")).toBeTruthy();
    fireEvent.click(screen.getByText("Faces (2)"));
    expect(shownNames()).toEqual(["a", "f"]);
  });

  it("loads the model while connected, again on a model load event, and clears it when disconnected", () => {
    render(<ModelDataCard />);
    expect(load).toHaveBeenLastCalledWith("m-sheet");
    moxService.modelId = "m-next";
    act(() => void moxService.emit("modelLoaded", {}));
    expect(load).toHaveBeenLastCalledWith("m-next");
    act(() => useMoxConnectionStore.setState({ isConnected: false }));
    expect(clear).toHaveBeenCalledTimes(1);
    act(() => void moxService.emit("modelLoaded", {}));
    expect(load).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["no folder access", { hasPermission: false }, {}, "VTube Studio folder access required."],
    ["no model in VTube Studio", {}, { currentModel: null }, "No model currently loaded in VTube Studio."],
  ])("with %s says so and offers no sheet", (_, folder, model, text) => {
    useFolderSettingsStore.setState(folder);
    useModelInfoStore.setState(model);
    useMoxConnectionStore.setState({ modelId: "" });
    render(<ModelDataCard />);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByTestId("open-hotkey-sheet")).toBeNull();
  });

  it("shows a loading error with the folder and retries with the service's model", () => {
    useModelInfoStore.setState({ error: "read failed" });
    render(<ModelDataCard />);
    const box = screen.getByRole("alert");
    expect(box.textContent).toContain("Error loading VTube Studio models");
    expect(box.textContent).toContain("read failed");
    expect(box.textContent).toContain("Folder: /models");
    load.mockClear();
    fireEvent.click(screen.getByText("Retry"));
    expect(load).toHaveBeenCalledWith("m-sheet");
  });
});
