import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MEMBER_NAMES } from "../test/member_names";

// Each test loads fresh store modules, so a store reads web storage as it would at page start.
async function load() {
  const buttons = await import("./button_state_store");
  const accordion = await import("./accordion_store");
  const model = await import("./model_control_store");
  const vfx = await import("./vfx_store");
  const { moxService } = await import("../services/mox_service");
  return { ...buttons, ...accordion, ...model, ...vfx, moxService };
}

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? "null");

describe("useButtonStateStore", () => {
  it("keeps only active buttons across a reload, never as animating", async () => {
    localStorage.setItem(
      "mox_button_states",
      JSON.stringify({
        state: {
          buttonStates: {
            m1: { on: { isActive: true, isAnimating: true, animationDuration: 3 }, off: { isActive: false, isAnimating: false } },
            m2: { off: { isActive: false, isAnimating: true } },
          },
        },
        version: 0,
      }),
    );
    const { useButtonStateStore } = await load();
    expect(useButtonStateStore.getState().buttonStates).toEqual({ m1: { on: { isActive: true, isAnimating: false } }, m2: {} });

    useButtonStateStore.getState().updateButtonState("m1", "wave", { isAnimating: true, animationDuration: 2 });
    useButtonStateStore.getState().updateButtonState("m1", "smile", { isActive: true, isBouncing: true });
    expect(useButtonStateStore.getState().getButtonState("m1", "wave")).toEqual({ isActive: false, isAnimating: true, animationDuration: 2 });
    expect(stored("mox_button_states")).toEqual({
      state: { buttonStates: { m1: { on: { isActive: true, isAnimating: false }, smile: { isActive: true, isAnimating: false } }, m2: {} } },
      version: 0,
    });
  });

  it("clears animation flags of one model only, and changes nothing when none animates", async () => {
    const { useButtonStateStore } = await load();
    const s = useButtonStateStore.getState();
    s.setMultipleButtonStates("m1", {
      a: { isActive: true, isAnimating: true, animationDuration: 2 },
      b: { isActive: false, isAnimating: false },
    });
    s.setButtonState("m2", "c", { isActive: false, isAnimating: true, animationDuration: 1 });
    const before = useButtonStateStore.getState().buttonStates;
    s.clearAnimationStates("unknown");
    s.clearAnimationStates("m1");
    const after = useButtonStateStore.getState().buttonStates;
    expect(after.m1).toEqual({ a: { isActive: true, isAnimating: false }, b: { isActive: false, isAnimating: false } });
    expect(after.m2).toBe(before.m2);
    const settled = useButtonStateStore.getState().buttonStates;
    s.clearAnimationStates("m1");
    expect(useButtonStateStore.getState().buttonStates).toBe(settled);

    s.clearButtonStates("m1");
    expect(Object.keys(useButtonStateStore.getState().buttonStates)).toEqual(["m2"]);
    s.clearButtonStates();
    expect(useButtonStateStore.getState().buttonStates).toEqual({});
  });

  it.each(MEMBER_NAMES)("keeps a model and a hotkey id %s as entries of their own, across a reload", async (name) => {
    const on = { isActive: true, isAnimating: false };
    const s = (await load()).useButtonStateStore.getState();
    expect([s.getButtonState(name, "a"), s.getButtonState("m1", name)]).toEqual([undefined, undefined]);
    s.updateButtonState(name, name, { isActive: true });
    s.updateMultipleButtonStates("m1", { [name]: { isActive: true, isAnimating: true, animationDuration: 2 } });
    s.clearAnimationStates("m1");
    expect([s.getButtonState(name, name), s.getButtonState("m1", name)]).toEqual([on, on]);
    expect(stored("mox_button_states").state.buttonStates).toEqual({ [name]: { [name]: on }, m1: { [name]: on } });
    vi.resetModules();
    const reloaded = (await load()).useButtonStateStore;
    const again = reloaded.getState();
    expect([again.getButtonState(name, name), again.getButtonState("m1", name)]).toEqual([on, on]);
    again.clearButtonStates(name);
    expect(Object.keys(reloaded.getState().buttonStates)).toEqual(["m1"]);
  });
});

describe("useAccordionStore", () => {
  it("toggles an id out and back in, and answers an empty list for an unknown key", async () => {
    const { useAccordionStore } = await load();
    const s = useAccordionStore.getState();
    expect(s.getExpandedItems("nothing")).toEqual([]);
    s.setExpandedItems("k", ["a", "b"]);
    s.toggleItem("k", "a");
    expect(useAccordionStore.getState().getExpandedItems("k")).toEqual(["b"]);
    s.toggleItem("k", "a");
    expect(useAccordionStore.getState().getExpandedItems("k")).toEqual(["b", "a"]);
    s.collapseAllItems("k");
    expect(stored("accordion-storage")).toEqual({ state: { expandedItems: { k: [] } }, version: 0 });
  });
});

describe("useModelControlStore", () => {
  const p = (positionX: number, rotation = 0) => ({ positionX, positionY: 0, rotation, size: 0 });

  it.each([
    [300, { modelPosition: p(2), localPosition: p(1) }],
    [600, { modelPosition: p(2), localPosition: p(2) }],
  ])("a report %i ms after the user's move updates %o", async (ms, expected) => {
    vi.useFakeTimers();
    const { useModelControlStore } = await load();
    const s = useModelControlStore.getState();
    s._handleModelPositionUpdated(p(0));
    s.setLocalPosition(p(1));
    vi.advanceTimersByTime(ms);
    s._handleModelPositionUpdated(p(2));
    expect(useModelControlStore.getState()).toMatchObject(expected);
  });

  it("brings the rotation into [0, 360) unless a continuous rotation runs", async () => {
    const { useModelControlStore } = await load();
    const s = useModelControlStore.getState();
    s._handleModelPositionUpdated(p(0));
    s._handleModelPositionUpdated(p(0, -90));
    expect(useModelControlStore.getState()._continuousRotationRef).toBe(270);
    s.setContinuousAction("rotateLeft");
    s._handleModelPositionUpdated(p(0, 45));
    expect(useModelControlStore.getState()._continuousRotationRef).toBe(270);
  });

  it("follows the link's position reports from each initialisation to its clean-up", async () => {
    const { useModelControlStore, initializeModelControlStore, moxService } = await load();
    moxService.emit("modelPositionUpdated", p(1));
    expect(useModelControlStore.getState().modelPosition).toBeNull();
    initializeModelControlStore();
    initializeModelControlStore();
    expect(moxService.listenerCount("modelPositionUpdated")).toBe(1);
    moxService.emit("modelPositionUpdated", p(1));
    expect(useModelControlStore.getState().modelPosition).toEqual(p(1));

    useModelControlStore.getState()._cleanupEventHandlers();
    moxService.emit("modelPositionUpdated", p(3));
    expect(useModelControlStore.getState().modelPosition).toEqual(p(1));
    initializeModelControlStore();
    moxService.emit("modelPositionUpdated", p(3));
    expect(useModelControlStore.getState().modelPosition).toEqual(p(3));
  });

  it("stores only the fade time, the offset and the presets, and skips unchanged values", async () => {
    const { useModelControlStore } = await load();
    const s = useModelControlStore.getState();
    s.setFadeTime(0.5);
    s.addPreset({ id: "1", name: "A" });
    s.updatePreset("1", { name: "B" });
    s.setIsDragging(true);
    expect(stored("mox_model_control_store")).toEqual({
      state: { fadeTime: 0.5, positionOffset: 0, presetPositions: [{ id: "1", name: "B" }] },
      version: 0,
    });
    const list = useModelControlStore.getState().presetPositions;
    s.setPresetPositions([{ id: "1", name: "B" }]);
    expect(useModelControlStore.getState().presetPositions).toBe(list);
    s.deletePreset("1");
    expect(useModelControlStore.getState().presetPositions).toEqual([]);
  });
});

describe("useVFXStore", () => {
  const effects = [
    {
      enumID: "Bloom",
      internalID: "bloom",
      effectIsActive: true,
      configEntries: [
        { enumID: "Bloom_Strength", internalID: "bloom-strength", type: "Float", floatValue: 0.5, floatDefault: 0 },
        { enumID: "Bloom_Tint", internalID: "", type: "Color", colorValue: "FF0000FF", colorDefault: "FFFFFFFF" },
        { enumID: "Bloom_On", internalID: "bloom-on", type: "Bool", boolValue: true, boolDefault: true },
      ],
    },
    { enumID: "Grain", internalID: "grain", effectIsActive: false, configEntries: [{ enumID: "Grain_Amount", internalID: "grain-amount", type: "Int", intValue: 3, intDefault: 0 }] },
  ];
  const link = (isConnected = true) => ({ isConnected, postProcessingData: { effects, supported: true, active: true, fullData: {} }, updatePostProcessing: vi.fn() });

  it.each([
    ["Hearts.EFFECTS.JSON", true, "Hearts"],
    ["hearts.json", false, null],
    [undefined, true, "Imported Preset"],
  ])("imports %s: %s", async (fileName, ok, name) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { useVFXStore } = await load();
    expect(useVFXStore.getState().importPreset(JSON.stringify({ ConfigLists: [], Extra: 1 }), fileName)).toBe(ok);
    const presets = useVFXStore.getState().presets;
    expect(presets.map((x) => x.name)).toEqual(name ? [name] : []);
    if (name) {
      expect(presets[0].id).toMatch(/^\d+_imported$/);
      expect(JSON.parse(useVFXStore.getState().exportPreset(presets[0].id)!)).toEqual({ ConfigLists: [], Extra: 1 });
    }
  });

  it("refuses text that is not JSON or has no config lists", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { useVFXStore } = await load();
    expect(useVFXStore.getState().importPreset("{nope")).toBe(false);
    expect(useVFXStore.getState().importPreset('{"Other": []}')).toBe(false);
    expect(useVFXStore.getState().exportPreset("missing")).toBeNull();
  });

  it("builds a preset from the active effects' changed settings and applies it back by enum id", async () => {
    const { useVFXStore } = await load();
    const content = useVFXStore.getState().getActiveEffectsFromData({ effects });
    expect(content).toEqual({
      ConfigLists: [
        { ID: "post_processing", Configs: { "post_processing-strength": "1" } },
        { ID: "bloom", Configs: { "bloom-strength": "0.5", "bloom-tint": "FF0000FF" } },
      ],
    });
    useVFXStore.getState().addPreset({ id: "p1", name: "Glow", data: content, isDefault: false });
    const l = link();
    expect(useVFXStore.getState().applyPreset("p1", l)).toBe(true);
    expect(l.updatePostProcessing).toHaveBeenCalledWith({
      postProcessingOn: true,
      setPostProcessingValues: true,
      postProcessingValues: [{ configID: "Bloom_Strength", configValue: "0.5" }],
      postProcessingFadeTime: 0.5,
      setAllOtherValuesToDefault: true,
      usingRestrictedEffects: false,
    });
  });

  it.each(MEMBER_NAMES)("keeps a config id %s in a preset and applies it back; an entry of that type is not taken", async (name) => {
    const odd = [
      {
        enumID: "Odd",
        internalID: "odd",
        effectIsActive: true,
        configEntries: [
          { enumID: "Odd_Named", internalID: name, type: "Float", floatValue: 0.5, floatDefault: 0 },
          { enumID: "Odd_Typed", internalID: "odd-typed", type: name, floatValue: 1, floatDefault: 0 },
        ],
      },
    ];
    const { useVFXStore } = await load();
    const content = useVFXStore.getState().getActiveEffectsFromData({ effects: odd });
    expect(Object.entries(content.ConfigLists[1].Configs)).toEqual([[name, "0.5"]]);
    useVFXStore.getState().addPreset({ id: "p1", name: "Odd", data: content, isDefault: false });
    const l = { ...link(), postProcessingData: { effects: odd, supported: true, active: true, fullData: {} } };
    expect(useVFXStore.getState().applyPreset("p1", l)).toBe(true);
    expect(l.updatePostProcessing.mock.calls[0][0].postProcessingValues).toEqual([{ configID: "Odd_Named", configValue: "0.5" }]);
  });

  it.each([
    ["an unknown id", "nope", true],
    ["a disconnected link", "p1", false],
    ["keys all unknown to the current effects", "p2", true],
  ])("applies nothing for %s", async (_, id, connected) => {
    const { useVFXStore } = await load();
    useVFXStore.getState().setPresets([
      { id: "p1", name: "A", data: { ConfigLists: [{ ID: "bloom", Configs: { "bloom-strength": "1" } }] }, isDefault: false },
      { id: "p2", name: "B", data: { ConfigLists: [{ ID: "x", Configs: { "no-such-key": "1" } }] }, isDefault: false },
    ]);
    const l = link(connected);
    expect(useVFXStore.getState().applyPreset(id, l)).toBe(false);
    expect(l.updatePostProcessing).not.toHaveBeenCalled();
  });

  it("says what to do when the effects list has not been loaded in this session", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { useVFXStore } = await load();
    useVFXStore.getState().addPreset({ id: "p1", name: "Glow", data: { ConfigLists: [{ ID: "bloom", Configs: {} }] }, isDefault: false });
    const l = { ...link(), postProcessingData: null };
    expect(useVFXStore.getState().applyPreset("p1", l)).toBe(false);
    expect(warn).toHaveBeenCalledWith(
      '[VFXStore] Cannot apply preset "Glow" - VTube Studio\'s effects are not loaded yet: open the Effects tab once after connecting, then try again',
    );
  });
});
