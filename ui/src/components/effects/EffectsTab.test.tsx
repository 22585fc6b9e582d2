import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { toast } from "sonner";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as download from "../../services/download";
import { moxService } from "../../services/mox_service";
import { useVFXStore } from "../../stores/vfx_store";
import { EffectsTab } from "./EffectsTab";

const entry = (enumID: string, internalID: string, extra: Record<string, unknown>) => ({ enumID, internalID, explanation: enumID, ...extra });
const BLOOM = {
  enumID: "Bloom",
  internalID: "bloom",
  explanation: "Bloom",
  effectIsActive: true,
  effectIsRestricted: false,
  configEntries: [
    entry("BloomStrength", "bloom-strength", { type: "Float", activationConfig: true, floatValue: 0.5, floatDefault: 0, floatMax: 2 }),
    entry("BloomTint", "bloom-tint", { type: "Color", colorValue: "FF000080", colorDefault: "FFFFFFFF", colorHasAlpha: true }),
  ],
};
const VIGNETTE = {
  enumID: "Vignette",
  internalID: "vignette",
  explanation: "Vignette",
  effectIsActive: false,
  effectIsRestricted: true,
  configEntries: [entry("VignetteStrength", "vignette-strength", { type: "Float", activationConfig: true, floatDefault: 0.7 })],
};
const data = (effects: unknown[], active = true) => ({ effects, supported: true, active, fullData: {} });

// jsdom's Blob has no text(); the web view's has.
if (!Blob.prototype.text) {
  Blob.prototype.text = function (this: Blob) {
    return new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsText(this);
    });
  };
}

let updates: Array<Record<string, unknown>>;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  updates = [];
  vi.spyOn(moxService, "updatePostProcessing").mockImplementation((o = {}) => `PostProcessingUpdate_${updates.push(o)}`);
  vi.spyOn(moxService, "requestPostProcessingList").mockImplementation(() => {});
  vi.spyOn(moxService, "isConnected", "get").mockReturnValue(true);
  moxService.postProcessingData = data([BLOOM, VIGNETTE]);
  useVFXStore.setState({ presets: [], newPresetName: "", editingPreset: null, editingName: "" });
});
afterEach(() => {
  cleanup();
  moxService.removeAllListeners();
  moxService.postProcessingData = null;
  vi.useRealTimers();
});

const card = (id: string) => document.querySelector<HTMLElement>(`[data-effect="${id}"]`)!;
const openSheet = () => {
  fireEvent.click(screen.getByRole("button", { name: "Effect Presets" }));
  return within(screen.getByRole("dialog"));
};

describe("EffectsTab", () => {
  it("asks for the list once per connection, again on every event, and shows nothing while disconnected", () => {
    const { container, rerender } = render(<EffectsTab isConnected />);
    rerender(<EffectsTab isConnected />);
    act(() => void moxService.emit("postProcessingEvent", {}));
    expect(moxService.requestPostProcessingList).toHaveBeenCalledTimes(2);
    rerender(<EffectsTab isConnected={false} />);
    expect(container.innerHTML).toBe("");
    rerender(<EffectsTab isConnected />);
    expect(moxService.requestPostProcessingList).toHaveBeenCalledTimes(3);
  });

  it("loads the list again and shows it after a lost connection comes back while the tab is open", async () => {
    const { rerender } = render(<EffectsTab isConnected />);
    await act(() => moxService.handleUnexpectedDisconnection("WebSocket connection closed"));
    rerender(<EffectsTab isConnected={false} />);
    rerender(<EffectsTab isConnected />);
    expect(moxService.requestPostProcessingList).toHaveBeenCalledTimes(2);
    act(() => void moxService.emit("postProcessingUpdated", data([BLOOM, VIGNETTE])));
    expect(screen.getAllByTestId("effect-title").map((e) => e.textContent).sort()).toEqual(["Bloom", "Vignette"]);
    expect(screen.getByRole("switch", { name: "Effects" }).hasAttribute("disabled")).toBe(false);
    act(() => void moxService.emit("postProcessingEvent", {}));
    expect(moxService.requestPostProcessingList).toHaveBeenCalledTimes(3);
  });

  it("takes a switch back with a message when VTube Studio refuses it, and keeps the accepted one", () => {
    const shown = vi.spyOn(toast, "error").mockImplementation(() => 0);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<EffectsTab isConnected />);
    fireEvent.click(within(card("Vignette")).getByRole("switch", { name: "Vignette" }));
    fireEvent.click(within(card("Bloom")).getByRole("switch", { name: "Bloom" }));
    expect([card("Vignette").dataset.on, card("Bloom").dataset.on]).toEqual(["true", "false"]);
    const message = "Cannot update post-processing when windows are open.";
    act(() => void moxService.emit("postProcessingRefused", { requestID: "PostProcessingUpdate_2", errorID: 1200, message }));
    expect([card("Vignette").dataset.on, card("Bloom").dataset.on]).toEqual(["true", "true"]);
    expect(screen.getByTestId("effects-on-count").textContent).toBe("2");
    expect(shown).toHaveBeenCalledWith(`VTube Studio did not switch Bloom: ${message}`);
    // A refusal of another request, or one already taken back, changes nothing.
    act(() => void moxService.emit("postProcessingRefused", { requestID: "PostProcessingUpdate_2", errorID: 1200, message }));
    act(() => void moxService.emit("postProcessingRefused", { requestID: "Other_1", errorID: 1200, message }));
    expect(shown).toHaveBeenCalledTimes(1);
  });

  it("switches an effect on and off through its activation entry with fade 0.1, and changes settings with fade 0", () => {
    render(<EffectsTab isConnected />);
    expect(screen.getByTestId("effects-on-count").textContent).toBe("1");
    fireEvent.click(within(card("Vignette")).getByRole("switch", { name: "Vignette" }));
    fireEvent.click(within(card("Bloom")).getByRole("switch", { name: "Bloom" }));
    expect(updates).toEqual([
      { postProcessingOn: true, setPostProcessingValues: true, postProcessingValues: [{ configID: "VignetteStrength", configValue: "0.7" }], postProcessingFadeTime: 0.1, setAllOtherValuesToDefault: false, usingRestrictedEffects: true },
      { postProcessingOn: true, setPostProcessingValues: true, postProcessingValues: [{ configID: "BloomStrength", configValue: "0" }], postProcessingFadeTime: 0.1, setAllOtherValuesToDefault: false, usingRestrictedEffects: false },
    ]);
    expect([card("Vignette").dataset.on, card("Bloom").dataset.on]).toEqual(["true", "false"]);

    updates = [];
    fireEvent.change(within(card("Vignette")).getByRole("slider", { name: "VignetteStrength" }), { target: { value: "0.42" } });
    expect(updates).toEqual([
      { postProcessingOn: true, setPostProcessingValues: true, postProcessingValues: [{ configID: "VignetteStrength", configValue: "0.42" }], postProcessingFadeTime: 0, setAllOtherValuesToDefault: false, usingRestrictedEffects: true },
    ]);
  });

  it("keeps the colour's alpha when the picker changes it", () => {
    render(<EffectsTab isConnected />);
    fireEvent.input(within(card("Bloom")).getByLabelText("BloomTint colour"), { target: { value: "#0000ff" } });
    expect(updates.at(-1)!.postProcessingValues).toEqual([{ configID: "BloomTint", configValue: "0000ff80" }]);
  });

  it("disables all with fade 0.3 and shows every effect as reported until VTube Studio answers", () => {
    render(<EffectsTab isConnected />);
    fireEvent.click(within(card("Vignette")).getByRole("switch", { name: "Vignette" }));
    fireEvent.click(screen.getByRole("button", { name: "Disable All" }));
    expect(updates.at(-1)).toEqual({ setPostProcessingValues: true, postProcessingValues: [], postProcessingFadeTime: 0.3, setAllOtherValuesToDefault: true });
    expect(card("Vignette").dataset.on).toBe("false");
    act(() => {
      vi.advanceTimersByTime(400);
      moxService.emit("postProcessingUpdated", data([{ ...BLOOM, effectIsActive: false }, VIGNETTE]));
    });
    expect(screen.getByTestId("effects-on-count").textContent).toBe("0");
    expect(screen.getByRole("button", { name: "Disable All" }).hasAttribute("disabled")).toBe(true);
  });

  it("searches, lists favourites first and keeps them in web storage", () => {
    render(<EffectsTab isConnected />);
    fireEvent.click(within(card("Vignette")).getByRole("button", { name: "Add to favorites" }));
    expect(JSON.parse(localStorage.getItem("vfx-favorites")!)).toEqual(["Vignette"]);
    expect(screen.getAllByTestId("effect-title").map((e) => e.textContent)).toEqual(["Vignette", "Bloom"]);
    fireEvent.change(screen.getByPlaceholderText("Search effects..."), { target: { value: "BLOOM" } });
    expect(screen.getAllByTestId("effect-title").map((e) => e.textContent)).toEqual(["Bloom"]);
    fireEvent.change(screen.getByPlaceholderText("Search effects..."), { target: { value: "nothing" } });
    expect(screen.getByTestId("effects-empty").textContent).toContain("Try adjusting your search or filter criteria");
  });

  it("saves the active effects' changed settings as a preset and exports it as two-space JSON", () => {
    const saved = vi.spyOn(download, "downloadBlob").mockImplementation(() => {});
    render(<EffectsTab isConnected />);
    const sheet = openSheet();
    expect(sheet.getByText("1 active effect(s)")).toBeTruthy();
    fireEvent.change(sheet.getByPlaceholderText("Enter preset name..."), { target: { value: " Warm " } });
    fireEvent.click(sheet.getByRole("button", { name: "Save" }));
    fireEvent.change(sheet.getByPlaceholderText("Enter preset name..."), { target: { value: "Warm" } });
    fireEvent.click(sheet.getByRole("button", { name: "Save" }));
    const presets = useVFXStore.getState().presets;
    expect(presets.map((p) => p.name)).toEqual(["Warm", "Warm"]);
    expect(presets[0].id).not.toBe(presets[1].id);
    const content = {
      ConfigLists: [
        { ID: "post_processing", Configs: { "post_processing-strength": "1" } },
        { ID: "bloom", Configs: { "bloom-strength": "0.5", "bloom-tint": "FF000080" } },
      ],
    };
    expect(presets[0].data).toEqual(content);

    fireEvent.click(sheet.getByRole("button", { name: "Edit presets" }));
    fireEvent.click(sheet.getAllByRole("button", { name: "Export" })[0]);
    const [name, blob] = saved.mock.calls[0];
    expect(name).toBe("Warm.effects.json");
    expect(blob.type).toBe("application/json");
    return blob.text().then((text) => expect(text).toBe(JSON.stringify(content, null, 2)));
  });

  it("imports several files at once with distinct ids and reports the failures in the log", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<EffectsTab isConnected />);
    openSheet();
    const file = (name: string, text: string) => new File([text], name, { type: "application/json" });
    const body = JSON.stringify({ ConfigLists: [{ ID: "bloom", Configs: { "bloom-strength": "1" } }], Note: "kept" });
    const files = [file("Glow.EFFECTS.JSON", body), file("Soft.effects.json", body), file("Bad.effects.json", '{"x":1}'), file("notes.txt", "")];
    await act(async () => {
      fireEvent.change(screen.getByTestId("preset-import"), { target: { files } });
      await vi.waitFor(() => expect(console.log).toHaveBeenCalledWith("Import complete: 2 successful, 1 failed"));
    });
    const presets = useVFXStore.getState().presets;
    expect(presets.map((p) => p.name)).toEqual(["Glow", "Soft"]);
    expect(presets[0].id).not.toBe(presets[1].id);
    expect(presets[0].data.Note).toBe("kept");
    expect(warn).toHaveBeenCalledWith("1 files were skipped (only .effects.json files are allowed)");
    expect(error).toHaveBeenCalledWith("Import errors:", ["Bad.effects.json: Invalid preset format"]);
  });

  it("applies a preset by the current list's enum ids, skipping unknown keys", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    useVFXStore.setState({
      presets: [
        { id: "a", name: "Mixed", isDefault: false, data: { ConfigLists: [{ ID: "x", Configs: { "bloom-strength": "1.5", "gone-key": "3" } }] } },
        { id: "b", name: "Gone", isDefault: false, data: { ConfigLists: [{ ID: "x", Configs: { "gone-key": "3" } }] } },
      ],
    });
    render(<EffectsTab isConnected />);
    fireEvent.click(within(card("Vignette")).getByRole("switch", { name: "Vignette" }));
    updates = [];
    const sheet = openSheet();
    fireEvent.click(sheet.getByText("Gone"));
    expect(updates).toEqual([]);
    fireEvent.click(sheet.getByText("Mixed"));
    expect(updates).toEqual([
      { postProcessingOn: true, setPostProcessingValues: true, postProcessingValues: [{ configID: "BloomStrength", configValue: "1.5" }], postProcessingFadeTime: 0.5, setAllOtherValuesToDefault: true, usingRestrictedEffects: false },
    ]);
    // The switched Vignette is shown as VTube Studio reports it again.
    expect(card("Vignette").dataset.on).toBe("false");
  });
});
