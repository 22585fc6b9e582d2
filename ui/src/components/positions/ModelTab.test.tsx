import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { moxService, type ModelPosition } from "../../services/mox_service";
import { useModelControlStore } from "../../stores/model_control_store";
import { ModelTab } from "./ModelTab";

const P = (positionX: number, positionY: number, rotation: number, size: number): ModelPosition => ({ positionX, positionY, rotation, size });
let moves: Array<Record<string, unknown>>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"] });
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  moves = [];
  vi.spyOn(moxService, "moveModel").mockImplementation((m = {}) => void moves.push(m));
  vi.spyOn(moxService, "forceRefreshModelPosition").mockImplementation(() => {});
  useModelControlStore.setState({ modelPosition: null, localPosition: null, fadeTime: 0.2, positionOffset: 0, presetPositions: [] });
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ left: 0, top: 0, width: 400, height: 256, right: 400, bottom: 256, x: 0, y: 0, toJSON: () => ({}) });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const showAt = (p: ModelPosition | null) => act(() => useModelControlStore.setState({ modelPosition: p, localPosition: p }));
const fieldOf = (name: string) => document.querySelector<HTMLInputElement>(`[data-field="${name}"]`)!;
const commit = (name: string, text: string) => {
  fireEvent.change(fieldOf(name), { target: { value: text } });
  fireEvent.keyDown(fieldOf(name), { key: "Enter" });
};

describe("ModelTab", () => {
  it("shows nothing while disconnected and refreshes the position when shown", () => {
    const { container, rerender } = render(<ModelTab isConnected={false} />);
    expect(container.innerHTML).toBe("");
    rerender(<ModelTab isConnected />);
    act(() => void vi.advanceTimersByTime(50));
    expect(moxService.forceRefreshModelPosition).toHaveBeenCalledTimes(2);
  });

  it("without a position shows the placeholders and zeros, and a committed field still moves", () => {
    render(<ModelTab isConnected />);
    expect(screen.getByText("Model position will be displayed here")).toBeTruthy();
    expect(["positionX", "positionY", "rotation", "size"].map((f) => fieldOf(f).value)).toEqual(["0.00", "0.00", "0", "0"]);
    commit("positionX", "1.25");
    expect(moves).toEqual([{ timeInSeconds: 0.2, valuesAreRelativeToModel: false, positionX: 1.25 }]);
  });

  it("commits fields: a blank size sends 0, a typo keeps the last value and sends nothing", () => {
    render(<ModelTab isConnected />);
    showAt(P(0.5, 0.25, 10, 20));
    commit("size", "");
    commit("positionY", "1,5");
    expect(moves).toEqual([{ timeInSeconds: 0.2, valuesAreRelativeToModel: false, size: 0 }]);
    expect(fieldOf("positionY").value).toBe("0.25");
    expect(useModelControlStore.getState().localPosition).toEqual(P(0.5, 0.25, 10, 0));
  });

  it("sends a click in the canvas centre as X 0 and Y 0 with the fade time, and a drag once per frame", () => {
    render(<ModelTab isConnected />);
    showAt(P(1, 1, 0, 0));
    const canvas = screen.getByTestId("position-canvas");
    fireEvent.mouseDown(canvas, { clientX: 200, clientY: 128, button: 0 });
    fireEvent.mouseUp(canvas, { clientX: 200, clientY: 128 });
    expect(moves).toEqual([{ timeInSeconds: 0.2, valuesAreRelativeToModel: false, positionX: 0, positionY: 0 }]);

    moves = [];
    fireEvent.mouseDown(canvas, { clientX: 200, clientY: 128, button: 0 });
    fireEvent.mouseMove(canvas, { clientX: 300, clientY: 128, buttons: 1 });
    fireEvent.mouseMove(canvas, { clientX: 400, clientY: 128, buttons: 1 });
    act(() => void vi.advanceTimersToNextFrame());
    fireEvent.mouseMove(canvas, { clientX: 100, clientY: 0, buttons: 1 });
    fireEvent.mouseUp(canvas, { clientX: 100, clientY: 0 });
    act(() => void vi.advanceTimersToNextFrame());
    expect(moves).toEqual([{ timeInSeconds: 0, valuesAreRelativeToModel: false, positionX: 2, positionY: 0 }]);
    expect(useModelControlStore.getState().localPosition).toEqual(P(-1, 2, 0, 0));
  });

  it("turns with Ctrl+wheel and resizes with the wheel, 0.1 s each", () => {
    render(<ModelTab isConnected />);
    showAt(P(0, 0, 1, 10));
    const canvas = screen.getByTestId("position-canvas");
    fireEvent.wheel(canvas, { deltaY: -100, ctrlKey: true });
    fireEvent.wheel(canvas, { deltaY: 100 });
    expect(moves).toEqual([
      { timeInSeconds: 0.1, valuesAreRelativeToModel: false, rotation: 358 },
      { timeInSeconds: 0.1, valuesAreRelativeToModel: false, size: 8.5 },
    ]);
  });

  it("holds the right arrow as relative moves that stop at the limit, and undoes the hold as one step", () => {
    useModelControlStore.setState({ positionOffset: 1.5 });
    render(<ModelTab isConnected />);
    showAt(P(3.48, 0, 0, 0));
    act(() => void vi.advanceTimersByTime(200));
    fireEvent.mouseDown(screen.getByRole("button", { name: "Right" }), { button: 0 });
    for (let i = 0; i < 5; i++) act(() => void vi.advanceTimersToNextFrame());
    fireEvent.mouseUp(window);
    expect(moves.map((m) => m.positionX as number).map((x) => Math.round(x * 1000))).toEqual([10, 10]);
    expect(moves.every((m) => m.valuesAreRelativeToModel === true && m.timeInSeconds === 0)).toBe(true);
    expect(useModelControlStore.getState().localPosition!.positionX).toBe(3.5);

    moves = [];
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(moves).toEqual([{ timeInSeconds: 0, valuesAreRelativeToModel: false, positionX: 3.48, positionY: 0, rotation: 0, size: 0 }]);
    expect(screen.getByRole("button", { name: "Undo" }).hasAttribute("disabled")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Redo" }));
    expect(moves.at(-1)).toMatchObject({ positionX: 3.5 });
  });

  it("sends the size slider's values at once with time 0 and records them as one step after a pause", () => {
    render(<ModelTab isConnected />);
    showAt(P(0, 0, 0, 0));
    act(() => void vi.advanceTimersByTime(200));
    const slider = screen.getByRole("slider", { name: "Size" });
    for (const v of ["10", "20", "30"]) fireEvent.change(slider, { target: { value: v } });
    expect(moves).toEqual([10, 20, 30].map((size) => ({ timeInSeconds: 0, valuesAreRelativeToModel: false, size })));
    expect(fieldOf("size").value).toBe("30");
    act(() => void vi.advanceTimersByTime(500));
    moves = [];
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(moves).toEqual([{ timeInSeconds: 0, valuesAreRelativeToModel: false, positionX: 0, positionY: 0, rotation: 0, size: 0 }]);
    expect(screen.getByRole("button", { name: "Undo" }).hasAttribute("disabled")).toBe(true);
  });

  it("saves, applies, renames and deletes position presets with unique ids", () => {
    render(<ModelTab isConnected />);
    showAt(P(0.1234, -0.5, 45, 12));
    fireEvent.click(screen.getByRole("button", { name: "Position Presets" }));
    const sheet = within(screen.getByRole("dialog"));
    expect(sheet.getByTestId("preset-summary").textContent).toBe("X: 0.123, Y: -0.500, Rotation: 45.0°, Size: 12.0");
    const name = sheet.getByPlaceholderText("Enter preset name...");
    for (const text of ["  Left  ", "Right"]) {
      fireEvent.change(name, { target: { value: text } });
      fireEvent.keyDown(name, { key: "Enter" });
    }
    const presets = useModelControlStore.getState().presetPositions;
    expect(presets.map((p) => p.name)).toEqual(["Left", "Right"]);
    expect(new Set(presets.map((p) => p.id)).size).toBe(2);
    expect(presets[0]).toMatchObject({ position: P(0.1234, -0.5, 45, 12), isDefault: false });

    act(() => {
      useModelControlStore.setState({ fadeTime: 0.6 });
      useModelControlStore.getState().updatePreset(presets[1].id, { position: P(1, 1, 90, 0) });
    });
    fireEvent.click(sheet.getByText("Right"));
    expect(moves.at(-1)).toEqual({ timeInSeconds: 0.6, valuesAreRelativeToModel: false, ...P(1, 1, 90, 0) });

    fireEvent.click(sheet.getByRole("button", { name: "Edit presets" }));
    fireEvent.click(sheet.getAllByRole("button", { name: "Rename" })[0]);
    const field = sheet.getByRole("textbox", { name: "Rename" });
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(sheet.getByRole("textbox", { name: "Rename" })).toBeTruthy();
    fireEvent.change(field, { target: { value: " Home " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.click(sheet.getAllByRole("button", { name: "Delete" })[1]);
    expect(useModelControlStore.getState().presetPositions.map((p) => p.name)).toEqual(["Home"]);
  });
});
