import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useButtonStateStore } from "../stores/button_state_store";
import { BoardSync } from "../stores/board_sync";
import { MEMBER_NAMES } from "../test/member_names";
import {
  expressionChanges,
  folderGroupOrder,
  groupByType,
  groupModelHotkeys,
  idleAnimationChanges,
  stopAnimationChanges,
  typeGroupOrder,
  type BoardHotkey,
} from "./hotkey_board";

const hk = (hotkeyID: string, type: string, file = ""): BoardHotkey => ({ hotkeyID, name: hotkeyID, type, file });
const modelHotkey = (HotkeyID: string, Action: string, Folder?: string) => ({
  HotkeyID,
  Name: `${HotkeyID} name`,
  Action,
  File: `${HotkeyID}.json`,
  Folder,
  IsActive: true,
  Triggers: { Trigger1: "N1", Trigger2: "", Trigger3: "", ScreenButton: 4 },
});

describe("grouping", () => {
  it("orders type groups by type id, whatever their titles", () => {
    const groups = groupByType([hk("a", "TriggerAnimation"), hk("b", "ToggleExpression"), hk("c", "ChangeIdleAnimation"), hk("d", "TriggerAnimation")]);
    expect(typeGroupOrder(groups)).toEqual(["ChangeIdleAnimation", "ToggleExpression", "TriggerAnimation"]);
    expect(groups.TriggerAnimation.map((e) => e.hotkeyID)).toEqual(["a", "d"]);
  });

  it("groups the model file's hotkeys by folder with the ones without a folder last", () => {
    const hotkeys = [modelHotkey("p1", "TriggerAnimation", "Poses"), modelHotkey("u1", "ToggleExpression"), modelHotkey("e1", "ToggleExpression", "Emotes"), modelHotkey("u2", "TriggerAnimation", "")];
    const groups = groupModelHotkeys(hotkeys, "folder");
    expect(folderGroupOrder(groups)).toEqual(["Emotes", "Poses", "Uncategorized"]);
    expect(groups.Uncategorized.map((e) => e.hotkeyID)).toEqual(["u1", "u2"]);
    expect(groups.Poses[0]).toEqual({
      name: "p1 name",
      type: "TriggerAnimation",
      description: "p1 name",
      file: "p1.json",
      hotkeyID: "p1",
      keyCombination: [],
      onScreenButtonID: 4,
      originalTriggers: { Trigger1: "N1", Trigger2: "", Trigger3: "", ScreenButton: 4 },
    });
    expect(typeGroupOrder(groupModelHotkeys(hotkeys, "type"))).toEqual(["ToggleExpression", "TriggerAnimation"]);
  });

  it.each(MEMBER_NAMES)("makes a folder or a type named %s a group like any other", (name) => {
    const hotkeys = [modelHotkey("a", name, name), modelHotkey("b", "TriggerAnimation", name), modelHotkey("c", "TriggerAnimation", "Poses")];
    const byFolder = groupModelHotkeys(hotkeys, "folder");
    expect([...folderGroupOrder(byFolder)].sort()).toEqual([name, "Poses"].sort());
    expect(byFolder[name].map((e) => e.hotkeyID)).toEqual(["a", "b"]);
    const byType = groupModelHotkeys(hotkeys, "type");
    expect([...typeGroupOrder(byType)].sort()).toEqual([name, "TriggerAnimation"].sort());
    expect(byType[name].map((e) => e.hotkeyID)).toEqual(["a"]);
  });

  it.each(MEMBER_NAMES)("names the button of a hotkey id %s in every state change", (name) => {
    const states = { [name]: { isActive: false, isAnimating: true } };
    const on = [{ active: true, usedInHotkeys: [{ name, id: name }] }];
    expect(Object.entries(expressionChanges([hk(name, "ToggleExpression")], on, {}))).toEqual([[name, { isActive: true }]]);
    expect(Object.entries(idleAnimationChanges([hk(name, "ChangeIdleAnimation", "idle")], "idle"))).toEqual([[name, { isActive: true }]]);
    expect(Object.keys(stopAnimationChanges([hk(name, "TriggerAnimation")], states))).toEqual([name]);
    // Nothing inherited counts as a stored state.
    expect(Object.keys(stopAnimationChanges([hk(name, "TriggerAnimation")], {}))).toEqual([]);
  });
});

describe("BoardSync", () => {
  const entries = [hk("wave", "TriggerAnimation", "wave.motion3.json"), hk("jump", "TriggerAnimation", "jump.motion3.json"), hk("smile", "ToggleExpression", "smile.exp3.json"), hk("sad", "ToggleExpression"), hk("idleA", "ChangeIdleAnimation", "idle_a.motion3.json"), hk("idleB", "ChangeIdleAnimation", "idle_b.motion3.json")];
  const link = { modelId: "m1", triggerHotkey: vi.fn() };
  const sync = new BoardSync(link, () => entries);
  const state = (id: string) => useButtonStateStore.getState().getButtonState("m1", id);
  const start = (name: string, length: number, idle = false) => sync.syncAnimation({ name, eventType: "Start", animationLength: length, isIdleAnimation: idle });

  beforeEach(() => {
    vi.useFakeTimers();
    useButtonStateStore.getState().clearButtonStates();
    link.modelId = "m1";
    link.triggerHotkey.mockReset();
  });
  afterEach(() => {
    sync.cancelEndTimer();
    vi.useRealTimers();
  });

  it("turns expression buttons on and off as the active expressions list them", () => {
    const smileOn = [{ active: true, usedInHotkeys: [{ name: "Smile", id: "smile" }] }, { active: false, usedInHotkeys: [{ name: "Sad", id: "sad" }] }];
    sync.syncExpressions(smileOn);
    expect([state("smile")?.isActive, state("sad")?.isActive, state("wave")]).toEqual([true, false, undefined]);
    const written = useButtonStateStore.getState().buttonStates;
    sync.syncExpressions(smileOn);
    expect(useButtonStateStore.getState().buttonStates).toBe(written);
    sync.syncExpressions([{ active: false, usedInHotkeys: [{ name: "Smile", id: "smile" }] }]);
    expect(state("smile")?.isActive).toBe(false);
  });

  it("marks the animation's button for its length, and a second start ends the first at once", () => {
    start("wave.motion3.json", 2.5);
    expect(state("wave")).toMatchObject({ isAnimating: true, animationDuration: 2.5 });
    vi.advanceTimersByTime(2499);
    expect(state("wave")?.isAnimating).toBe(true);
    vi.advanceTimersByTime(1);
    expect(state("wave")).toMatchObject({ isAnimating: false, animationDuration: undefined });

    start("wave.motion3.json", 2.5);
    vi.advanceTimersByTime(1000);
    start("jump.motion3.json", 1);
    expect(state("wave")?.isAnimating).toBe(false);
    expect(state("jump")).toMatchObject({ isAnimating: true, animationDuration: 1 });
    // The first animation's end timer was cancelled: it does not end the second.
    vi.advanceTimersByTime(999);
    expect(state("jump")?.isAnimating).toBe(true);
  });

  it("makes the idle animation's button the only active idle button, and ignores events other than Start", () => {
    start("idle_b.motion3.json", 3, true);
    expect([state("idleA")?.isActive, state("idleB")?.isActive]).toEqual([false, true]);
    sync.syncAnimation({ name: "wave.motion3.json", eventType: "End", animationLength: 1, isIdleAnimation: false });
    expect(state("wave")).toBeUndefined();
    link.modelId = "";
    start("wave.motion3.json", 1);
    expect(Object.keys(useButtonStateStore.getState().buttonStates)).toEqual(["m1"]);
  });

  it("stops a running countdown before a click's trigger leaves", () => {
    start("wave.motion3.json", 5);
    link.triggerHotkey.mockImplementation(() => expect(state("wave")?.isAnimating).toBe(false));
    sync.click(entries[0]);
    expect(link.triggerHotkey).toHaveBeenCalledWith("wave");
    start("jump.motion3.json", 5);
    sync.click(entries[2]);
    expect(state("jump")?.isAnimating).toBe(true);
  });

  it("sends nothing without a model id", () => {
    link.modelId = "";
    sync.click(entries[0]);
    expect(link.triggerHotkey).not.toHaveBeenCalled();
  });
});
