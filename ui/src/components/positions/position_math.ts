// The arithmetic of the Positions tab: canvas geometry, field texts, hold steps and the undo history.
import type { ModelPosition } from "../../services/mox_service";

export const ZERO_POSITION: ModelPosition = { positionX: 0, positionY: 0, rotation: 0, size: 0 };

/** The canvas spans −k … +k in X and Y. */
export const halfRange = (offset: number) => 2 + offset;

export const wrapDegrees = (r: number) => ((r % 360) + 360) % 360;
export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Model coordinates of a pointer at fractions (fx, fy) of the canvas, from its top left. */
export const canvasToModel = (fx: number, fy: number, k: number) => ({ x: (fx - 0.5) * 2 * k, y: (0.5 - fy) * 2 * k });

/** The marker's place as fractions of the canvas. */
export const modelToCanvas = (x: number, y: number, k: number) => ({ left: (x + k) / (2 * k), top: (k - y) / (2 * k) });

export const markerScale = (size: number) => clamp(1 + size / 100, 0.6, 2);

export interface FieldTexts {
  positionX: string;
  positionY: string;
  rotation: string;
  size: string;
}

export function fieldTexts(p: ModelPosition | null): FieldTexts {
  if (!p) return { positionX: "0.00", positionY: "0.00", rotation: "0", size: "0" };
  return {
    positionX: p.positionX.toFixed(2),
    positionY: p.positionY.toFixed(2),
    rotation: String(Math.round(wrapDegrees(p.rotation))),
    size: String(Math.round(p.size)),
  };
}

/**
 * The number a committed field holds: blank counts as 0, while text that is not a number keeps
 * `last`, so that a typo such as "1,5" does not send the model to 0.
 */
export function parseField(text: string, last: number): number {
  const trimmed = text.trim();
  if (trimmed === "") return 0;
  return DECIMAL.test(trimmed) ? Number(trimmed) : last;
}

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

export type HoldButton = "up" | "down" | "left" | "right" | "rotateMinus" | "rotatePlus" | "sizeMinus" | "sizePlus";

export interface HoldStep {
  next: ModelPosition;
  request: Record<string, unknown>;
}

/**
 * One frame of a held button on the loop's copy of the position. Relative moves stop at the shown
 * limit: once the copy sits at ±k nothing more is sent that way.
 */
export function holdStep(button: HoldButton, p: ModelPosition, k: number): HoldStep | null {
  const move = (axis: "positionX" | "positionY", delta: number): HoldStep | null => {
    // Rounded so that repeated steps of 0.01 land on the limit itself.
    const target = clamp(Math.round((p[axis] + delta) * 1e9) / 1e9, -k, k);
    const change = target - p[axis];
    if (Math.abs(change) < 1e-9) return null;
    return {
      next: { ...p, [axis]: target },
      request: { timeInSeconds: 0, valuesAreRelativeToModel: true, [axis]: change },
    };
  };
  const absolute = (next: ModelPosition): HoldStep => ({ next, request: { timeInSeconds: 0, valuesAreRelativeToModel: false, ...next } });
  const turn = (delta: number) => {
    let r = p.rotation + delta;
    if (r >= 360) r -= 360;
    if (r < 0) r += 360;
    return absolute({ ...p, rotation: r });
  };
  switch (button) {
    case "up":
      return move("positionY", 0.01);
    case "down":
      return move("positionY", -0.01);
    case "left":
      return move("positionX", -0.01);
    case "right":
      return move("positionX", 0.01);
    case "rotateMinus":
      return turn(-1);
    case "rotatePlus":
      return turn(1);
    case "sizeMinus":
      return absolute({ ...p, size: clamp(p.size - 0.5, -100, 100) });
    case "sizePlus":
      return absolute({ ...p, size: clamp(p.size + 0.5, -100, 100) });
  }
}

/** The wheel's change: Ctrl turns by 3° per step, otherwise the size changes by 1.5 per step. */
export function wheelStep(p: ModelPosition, deltaY: number, ctrl: boolean): { next: ModelPosition; field: "rotation" | "size" } {
  const down = deltaY > 0;
  if (ctrl) return { next: { ...p, rotation: wrapDegrees(p.rotation + (down ? 3 : -3)) }, field: "rotation" };
  return { next: { ...p, size: clamp(p.size + (down ? -1.5 : 1.5), -100, 100) }, field: "size" };
}

/** Angle of (dx, dy) from the knob's centre, clockwise from the top, as whole degrees 0…360. */
export function knobAngle(dx: number, dy: number): number {
  return Math.round(wrapDegrees((Math.atan2(dx, -dy) * 180) / Math.PI));
}

export const UNDO_LIMIT = 20;

export function changed(a: ModelPosition | null, b: ModelPosition): boolean {
  if (!a) return true;
  return (
    Math.abs(a.positionX - b.positionX) >= 0.01 ||
    Math.abs(a.positionY - b.positionY) >= 0.01 ||
    Math.abs(a.rotation - b.rotation) >= 1 ||
    Math.abs(a.size - b.size) >= 0.5
  );
}

/** Undo and redo stacks over recorded positions. */
export class PositionHistory {
  undoStack: ModelPosition[] = [];
  redoStack: ModelPosition[] = [];
  last: ModelPosition | null = null;
  applying = false;

  record(p: ModelPosition): boolean {
    if (this.applying || !changed(this.last, p)) return false;
    if (this.last) {
      this.undoStack.push(this.last);
      if (this.undoStack.length > UNDO_LIMIT) this.undoStack.splice(0, this.undoStack.length - UNDO_LIMIT);
    }
    this.redoStack = [];
    this.last = { ...p };
    return true;
  }

  /** The position to go back to, with `shown` kept for redo; null when there is nothing to undo. */
  undo(shown: ModelPosition): ModelPosition | null {
    return this.step(this.undoStack, this.redoStack, shown);
  }

  redo(shown: ModelPosition): ModelPosition | null {
    return this.step(this.redoStack, this.undoStack, shown);
  }

  private step(from: ModelPosition[], to: ModelPosition[], shown: ModelPosition): ModelPosition | null {
    const entry = from.pop();
    if (!entry) return null;
    to.push({ ...shown });
    this.last = entry;
    return entry;
  }
}
