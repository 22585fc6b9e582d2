import { describe, expect, it } from "vitest";
import type { ModelPosition } from "../../services/mox_service";
import { PositionHistory, UNDO_LIMIT, canvasToModel, fieldTexts, holdStep, knobAngle, modelToCanvas, parseField, wheelStep, type HoldButton } from "./position_math";

const at = (positionX: number, positionY = 0, rotation = 0, size = 0): ModelPosition => ({ positionX, positionY, rotation, size });

describe("position arithmetic", () => {
  it("maps the canvas both ways over the half-range", () => {
    expect(canvasToModel(0.5, 0.5, 2)).toEqual({ x: 0, y: 0 });
    expect(canvasToModel(0, 0, 3.5)).toEqual({ x: -3.5, y: 3.5 });
    expect(canvasToModel(1, 0.75, 2)).toEqual({ x: 2, y: -1 });
    expect(modelToCanvas(2, -1, 2)).toEqual({ left: 1, top: 0.75 });
  });

  it("shows rotation wrapped and rounded, size rounded, X and Y with two decimals, zeros without a position", () => {
    expect(fieldTexts(null)).toEqual({ positionX: "0.00", positionY: "0.00", rotation: "0", size: "0" });
    expect(fieldTexts(at(1.234, -0.5, -90.4, 12.6))).toEqual({ positionX: "1.23", positionY: "-0.50", rotation: "270", size: "13" });
    expect(fieldTexts(at(0, 0, 725, 0)).rotation).toBe("5");
  });

  it.each([
    ["1.5", 7, 1.5],
    ["-0.25", 7, -0.25],
    ["", 7, 0],
    ["  ", 7, 0],
    ["1,5", 7, 7],
    ["abc", 7, 7],
    ["1.2.3", 7, 7],
    ["Infinity", 7, 7],
  ])("reads the field text %j (last %d) as %d", (text, last, expected) => {
    expect(parseField(text, last)).toBe(expected);
  });

  it("turns and resizes held buttons with absolute moves of all four fields", () => {
    const first = holdStep("rotatePlus", at(0.1, 0.2, 359, 5), 2)!;
    const second = holdStep("rotatePlus", first.next, 2)!;
    expect([first.next.rotation, second.next.rotation]).toEqual([0, 1]);
    expect(second.request).toEqual({ timeInSeconds: 0, valuesAreRelativeToModel: false, positionX: 0.1, positionY: 0.2, rotation: 1, size: 5 });
    expect(holdStep("rotateMinus", at(0, 0, 0), 2)!.next.rotation).toBe(359);
    expect(holdStep("sizePlus", at(0, 0, 0, 99.8), 2)!.next.size).toBe(100);
    expect(holdStep("sizeMinus", at(0, 0, 0, -100), 2)!.next.size).toBe(-100);
  });

  it.each<[HoldButton, string, number]>([
    ["up", "positionY", 0.01],
    ["down", "positionY", -0.01],
    ["left", "positionX", -0.01],
    ["right", "positionX", 0.01],
  ])("moves %s by relative steps that stop at the shown limit", (button, axis, delta) => {
    const step = holdStep(button, at(0), 3.5)!;
    expect(step.request).toEqual({ timeInSeconds: 0, valuesAreRelativeToModel: true, [axis]: delta });
    const near = { ...at(0), [axis]: Math.sign(delta) * 3.495 };
    const last = holdStep(button, near, 3.5)!;
    expect(last.next[axis as keyof ModelPosition]).toBe(Math.sign(delta) * 3.5);
    expect(last.request[axis]).toBeCloseTo(Math.sign(delta) * 0.005, 9);
    expect(holdStep(button, last.next, 3.5)).toBeNull();
  });

  it("turns by 3° with Ctrl and resizes by 1.5 otherwise on the wheel", () => {
    expect(wheelStep(at(0, 0, 1), -100, true)).toEqual({ next: at(0, 0, 358), field: "rotation" });
    expect(wheelStep(at(0, 0, 359), 100, true).next.rotation).toBe(2);
    expect(wheelStep(at(0, 0, 0, 10), 100, false)).toEqual({ next: at(0, 0, 0, 8.5), field: "size" });
    expect(wheelStep(at(0, 0, 0, 99), -100, false).next.size).toBe(100);
  });

  it("reads the knob clockwise from the top", () => {
    expect([knobAngle(0, -10), knobAngle(10, 0), knobAngle(0, 10), knobAngle(-10, 0)]).toEqual([0, 90, 180, 270]);
  });
});

describe("PositionHistory", () => {
  it("keeps the newest 20 undo steps and ignores changes below the thresholds", () => {
    const h = new PositionHistory();
    for (let i = 0; i <= 22; i++) h.record(at(i * 0.1));
    expect(h.undoStack).toHaveLength(UNDO_LIMIT);
    expect(h.undoStack[0].positionX).toBeCloseTo(0.2);
    expect(h.record(at(2.2 + 0.009, 0.009, 0.9, 0.4))).toBe(false);
    expect(h.record(at(2.2, 0, 0, 0.5))).toBe(true);
  });

  it("undoes and redoes around the shown position, and a new change empties the redo stack", () => {
    const h = new PositionHistory();
    h.record(at(0));
    h.record(at(1));
    expect(h.undo(at(1))).toEqual(at(0));
    expect(h.redoStack).toEqual([at(1)]);
    expect(h.redo(at(0))).toEqual(at(1));
    expect(h.undo(at(1))).toEqual(at(0));
    h.record(at(5));
    expect(h.redoStack).toEqual([]);
    expect(new PositionHistory().undo(at(0))).toBeNull();
    h.applying = true;
    expect(h.record(at(9))).toBe(false);
  });
});
