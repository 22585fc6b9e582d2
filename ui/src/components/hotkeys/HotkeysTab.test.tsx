import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { moxService } from "../../services/mox_service";
import { useAccordionStore } from "../../stores/accordion_store";
import { useButtonStateStore } from "../../stores/button_state_store";
import { useFolderSettingsStore } from "../../stores/folder_settings_store";
import { useModelInfoStore, type CurrentModel } from "../../stores/model_info_store";
import { useMoxConnectionStore } from "../../services/mox_connection_state";
import { MEMBER_NAMES } from "../../test/member_names";
import { HotkeysTab } from "./HotkeysTab";

const hk = (hotkeyID: string, type: string, file = "") => ({ hotkeyID, name: hotkeyID, type, file, description: "", keyCombination: [], onScreenButtonID: -1 });
const HOTKEYS = [hk("wave", "TriggerAnimation", "wave.motion3.json"), hk("smile", "ToggleExpression"), hk("idle", "ChangeIdleAnimation")];

function connect(modelId = "m1") {
  moxService.modelId = modelId;
  moxService.hotkeys = { m1: HOTKEYS };
  useMoxConnectionStore.setState({ isConnected: true, modelId });
}

const modelFile = (hotkeys: Array<Record<string, unknown>>): CurrentModel => ({
  name: "Model",
  modelID: "m1",
  folderPath: "/models/Model",
  model: { ModelID: "m1", Hotkeys: hotkeys },
  lastModified: new Date(0),
  files: {},
});

const groups = () => screen.queryAllByTestId("hotkey-group").map((g) => g.dataset.group);
const modeShown = () => screen.getByRole("combobox", { name: "Group By:" }).textContent;

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  localStorage.setItem("mox_columns_hotkeys", "1");
  vi.spyOn(console, "log").mockImplementation(() => {});
  useButtonStateStore.getState().clearButtonStates();
  useAccordionStore.setState({ expandedItems: {} });
  useFolderSettingsStore.setState({ folderPath: null, hasPermission: false });
  useModelInfoStore.setState({ currentModel: null });
  moxService.modelId = "";
  moxService.hotkeys = {};
  moxService.expressions = [];
  moxService.animationState = null;
  useMoxConnectionStore.setState({ isConnected: false, modelId: "" });
  vi.spyOn(moxService, "requestExpressionState").mockImplementation(() => {});
  vi.spyOn(moxService, "triggerHotkey").mockImplementation(() => {});
  vi.spyOn(useModelInfoStore.getState(), "loadCurrentModel").mockResolvedValue();
});
afterEach(() => {
  cleanup();
  moxService.removeAllListeners();
  vi.useRealTimers();
});

describe("HotkeysTab", () => {
  it("draws the keyboard placeholder only in its first frame, then nothing while disconnected", () => {
    expect(renderToStaticMarkup(<HotkeysTab isConnected />)).toContain('data-testid="hotkeys-placeholder"');
    const { container } = render(<HotkeysTab isConnected={false} />);
    expect(container.innerHTML).toBe("");
  });

  it("groups VTube Studio's hotkeys by type id and triggers one on click", () => {
    connect();
    render(<HotkeysTab isConnected />);
    expect(groups()).toEqual(["ChangeIdleAnimation", "ToggleExpression", "TriggerAnimation"]);
    expect(modeShown()).toBe("Type");
    fireEvent.click(screen.getByTitle("wave"));
    expect(moxService.triggerHotkey).toHaveBeenCalledWith("wave");
  });

  it("opens every group again once every group is collapsed", () => {
    connect();
    render(<HotkeysTab isConnected />);
    const openGroups = () => screen.queryAllByTestId("hotkey-button").length;
    expect(openGroups()).toBe(3);
    for (const title of ["Change Idle Animation", "Toggle Expression"]) fireEvent.click(screen.getByText(title));
    expect(useAccordionStore.getState().expandedItems["hotkeys-type"]).toEqual(["TriggerAnimation"]);
    expect(openGroups()).toBe(1);
    fireEvent.click(screen.getByText("Trigger Animation"));
    expect(useAccordionStore.getState().expandedItems["hotkeys-type"]).toEqual([]);
    expect(openGroups()).toBe(3);
  });

  it.each([
    ["folder", null, "Folder"],
    ["type", "folder", "Folder"],
    ["sideways", null, "Type"],
    [null, null, "Type"],
  ])("starts in the mode stored as %s (session copy %s): %s", (stored, session, shown) => {
    if (stored !== null) localStorage.setItem("hotkeys-grouping-mode", stored);
    if (session !== null) sessionStorage.setItem("hotkeys-grouping-mode", session);
    connect();
    render(<HotkeysTab isConnected />);
    expect(modeShown()).toBe(shown);
    expect(sessionStorage.getItem("hotkeys-grouping-mode")).toBe(shown.toLowerCase());
  });

  it.each([
    ["no mounted folder", null, null, "folder-grouping-prompt"],
    ["a mounted folder but no model file", "/models", null, "Loading hotkeys..."],
  ])("in folder mode with %s shows %s", (_, folderPath, model, shown) => {
    localStorage.setItem("hotkeys-grouping-mode", "folder");
    useFolderSettingsStore.setState({ folderPath, hasPermission: folderPath !== null });
    useModelInfoStore.setState({ currentModel: model });
    connect();
    render(<HotkeysTab isConnected />);
    expect(screen.queryByTestId(shown) ?? screen.queryByText(shown)).not.toBeNull();
    expect(groups()).toEqual([]);
  });

  it("groups the model file's active hotkeys by folder and gives new ones a state", () => {
    localStorage.setItem("hotkeys-grouping-mode", "folder");
    useFolderSettingsStore.setState({ folderPath: "/models", hasPermission: true });
    useButtonStateStore.getState().setButtonState("m1", "p", { isActive: true, isAnimating: false });
    useModelInfoStore.setState({
      currentModel: modelFile([
        { HotkeyID: "p", Name: "P", Action: "TriggerAnimation", Folder: "Poses", IsActive: true },
        { HotkeyID: "u", Name: "U", Action: "ToggleExpression", IsActive: true },
        { HotkeyID: "e", Name: "E", Action: "ToggleExpression", Folder: "Emotes", IsActive: true },
        { HotkeyID: "m", Name: "M", Action: "ToggleExpression", Folder: "Mood:Happy.v2", IsActive: true },
        { HotkeyID: "off", Name: "Off", Action: "ToggleExpression", Folder: "Hidden", IsActive: false },
      ]),
    });
    connect();
    render(<HotkeysTab isConnected />);
    expect(groups()).toEqual(["Emotes", "Mood:Happy.v2", "Poses", "Uncategorized"]);
    expect(screen.getAllByTestId("hotkey-group-title").map((t) => t.textContent)).toEqual(["Emotes", "Mood:Happy.v2", "Poses", "Uncategorized"]);
    expect(useButtonStateStore.getState().buttonStates.m1).toEqual({
      p: { isActive: true, isAnimating: false },
      u: { isActive: false, isAnimating: false },
      e: { isActive: false, isAnimating: false },
      m: { isActive: false, isAnimating: false },
    });
    expect(moxService.requestExpressionState).toHaveBeenCalled();
  });

  it("in folder mode follows animations, replays only the idle one on a new model file, and leaves no countdown running", () => {
    localStorage.setItem("hotkeys-grouping-mode", "folder");
    useFolderSettingsStore.setState({ folderPath: "/models", hasPermission: true });
    const hotkeys = [
      { HotkeyID: "wave", Name: "wave", Action: "TriggerAnimation", File: "wave.motion3.json", Folder: "Poses", IsActive: true },
      { HotkeyID: "calm", Name: "calm", Action: "ChangeIdleAnimation", File: "calm.motion3.json", Folder: "Poses", IsActive: true },
    ];
    useModelInfoStore.setState({ currentModel: modelFile(hotkeys) });
    connect();
    render(<HotkeysTab isConnected />);
    const start = (name: string, idle: boolean) => {
      moxService.animationState = { name, eventType: "Start", animationLength: 30, isIdleAnimation: idle };
      act(() => moxService.emit("animationStateUpdated", moxService.animationState));
    };
    start("wave.motion3.json", false);
    expect(screen.getByTitle("wave").dataset.state).toBe("animating");

    act(() => useModelInfoStore.setState({ currentModel: modelFile(hotkeys) }));
    expect(screen.getByTitle("wave").dataset.state).toBe("idle");

    start("calm.motion3.json", true);
    useButtonStateStore.getState().setButtonState("m1", "calm", { isActive: false, isAnimating: false });
    act(() => useModelInfoStore.setState({ currentModel: modelFile(hotkeys) }));
    expect(screen.getByTitle("calm").dataset.state).toBe("active");
  });

  it("bounces a triggered hotkey for 300 ms and asks for the expressions 100 ms after the event", () => {
    vi.useFakeTimers();
    connect();
    render(<HotkeysTab isConnected />);
    const requests = vi.mocked(moxService.requestExpressionState);
    requests.mockClear();
    act(() => moxService.emit("hotkeyTriggered", { hotkeyID: "smile" }));
    expect(useButtonStateStore.getState().getButtonState("m1", "smile")?.isBouncing).toBe(true);
    act(() => void vi.advanceTimersByTime(99));
    expect(requests).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(requests).toHaveBeenCalledTimes(1);
    act(() => void vi.advanceTimersByTime(199));
    expect(useButtonStateStore.getState().getButtonState("m1", "smile")?.isBouncing).toBe(true);
    act(() => void vi.advanceTimersByTime(1));
    expect(useButtonStateStore.getState().getButtonState("m1", "smile")?.isBouncing).toBe(false);
  });

  it("follows the link's expressions and animations, and forgets both models' states on a model change", () => {
    connect();
    render(<HotkeysTab isConnected />);
    act(() => moxService.emit("expressionsUpdated", [{ active: true, usedInHotkeys: [{ name: "smile", id: "smile" }] }]));
    expect(screen.getByTitle("smile").dataset.state).toBe("active");
    act(() => moxService.emit("animationStateUpdated", { name: "wave.motion3.json", eventType: "Start", animationLength: 2.5, isIdleAnimation: false }));
    expect(screen.getByTitle("wave").dataset.state).toBe("animating");
    expect(screen.getByTestId("countdown").textContent).toBe("2.5s");

    useButtonStateStore.getState().setButtonState("m2", "x", { isActive: true, isAnimating: false });
    vi.mocked(moxService.requestExpressionState).mockClear();
    act(() => {
      moxService.modelId = "m2";
      useMoxConnectionStore.setState({ modelId: "m2" });
    });
    expect(useButtonStateStore.getState().buttonStates).not.toHaveProperty("m1");
    expect(useButtonStateStore.getState().buttonStates).not.toHaveProperty("m2");
    expect(moxService.requestExpressionState).toHaveBeenCalled();
  });
});

describe("HotkeysTab with names a plain object already answers to", () => {
  const titles = () => screen.getAllByTestId("hotkey-group-title").map((t) => t.textContent);

  it.each(MEMBER_NAMES)("groups the model file's hotkeys in a folder %s and gives each a state", (name) => {
    localStorage.setItem("hotkeys-grouping-mode", "folder");
    useFolderSettingsStore.setState({ folderPath: "/models", hasPermission: true });
    useModelInfoStore.setState({
      currentModel: modelFile([
        { HotkeyID: "p", Name: "P", Action: "TriggerAnimation", Folder: name, IsActive: true },
        { HotkeyID: name, Name: "N", Action: name, Folder: "Poses", IsActive: true },
      ]),
    });
    connect();
    render(<HotkeysTab isConnected />);
    expect([...groups()].sort()).toEqual([name, "Poses"].sort());
    expect(titles()).toContain(name);
    expect(screen.getAllByTestId("hotkey-button")).toHaveLength(2);
    expect(useButtonStateStore.getState().getButtonState("m1", name)).toEqual({ isActive: false, isAnimating: false });
  });

  it.each(MEMBER_NAMES)("groups VTube Studio's hotkeys of a type %s under a model id of that name", (name) => {
    moxService.modelId = name;
    useMoxConnectionStore.setState({ isConnected: true, modelId: name });
    render(<HotkeysTab isConnected />);
    // No list has come for the model yet.
    expect(modeShown()).toBe("Type");
    expect(groups()).toEqual([]);
    act(() => moxService.emit("hotkeysUpdated", { [name]: [hk(name, name), hk("wave", "TriggerAnimation")] }));
    expect([...groups()].sort()).toEqual([name, "TriggerAnimation"].sort());
    expect(titles()).toContain(name);
    fireEvent.click(screen.getByTitle(name));
    expect(moxService.triggerHotkey).toHaveBeenCalledWith(name);
  });
});
