import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AnimationTimerManager } from "./animation_timers";
import { formatTriggerKeys } from "./trigger_keys";

describe("AnimationTimerManager", () => {
  let manager: AnimationTimerManager;
  beforeEach(() => {
    vi.useFakeTimers();
    manager = new AnimationTimerManager();
  });
  afterEach(() => {
    manager.cleanup();
    vi.useRealTimers();
  });

  it("counts down in 100 ms steps to 0 and then drops the timer and its interval", () => {
    const seen: number[] = [];
    manager.addTimer("a", 0.5, (r) => seen.push(Number(r.toFixed(1))));
    vi.advanceTimersByTime(700);
    expect(seen).toEqual([0.4, 0.3, 0.2, 0.1, 0]);
    expect(manager.timerCount).toBe(0);
    expect(manager.isRunning).toBe(false);
  });

  it("lets a second subscriber join a running timer instead of starting a fresh one", () => {
    const first: number[] = [];
    const second: number[] = [];
    manager.addTimer("shared", 2, (r) => first.push(r));
    vi.advanceTimersByTime(1000);
    const leave = manager.addTimer("shared", 2, (r) => second.push(r));
    vi.advanceTimersByTime(100);
    expect(second).toEqual([first.at(-1)]);
    expect(second[0]).toBeCloseTo(0.9);
    leave();
    expect(manager.timerCount).toBe(1);
  });

  it("keeps one interval for many timers and deletes a timer when its last subscriber leaves", () => {
    const spy = vi.spyOn(globalThis, "setInterval");
    const leaveA = manager.addTimer("a", 5, () => {});
    const leaveB = manager.addTimer("b", 5, () => {});
    expect(spy).toHaveBeenCalledTimes(1);
    leaveA();
    expect(manager.timerCount).toBe(1);
    leaveB();
    expect(manager.timerCount).toBe(0);
    expect(manager.isRunning).toBe(false);
  });

  it("keeps calling the others when one callback throws", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const calls: number[] = [];
    manager.addTimer("a", 1, () => {
      throw new Error("boom");
    });
    manager.addTimer("a", 1, (r) => calls.push(r));
    vi.advanceTimersByTime(100);
    expect(calls).toHaveLength(1);
    expect(errors).toHaveBeenCalledWith("Error in timer callback:", expect.any(Error));
  });

  it("freezes every countdown on cleanup", () => {
    const seen: number[] = [];
    manager.addTimer("a", 3, (r) => seen.push(r));
    vi.advanceTimersByTime(200);
    manager.cleanup();
    vi.advanceTimersByTime(1000);
    expect(seen).toHaveLength(2);
    expect(manager.isRunning).toBe(false);
  });
});

describe("formatTriggerKeys", () => {
  it.each([
    [["LeftControl", " ", "N1"], true, "L-Ctrl + 1"],
    [["LeftControl", " ", "N1"], false, "LeftControl + N1"],
    [["Numpad7", "PageDown", "Escape"], true, "Num7 + PgDn + Esc"],
    [["Tab", "F13", "Z"], true, "Tab + F13 + Z"],
    [["Divide", undefined, "MiddleMouseButton"], true, "/ + M-Click"],
    [[undefined, "", "  "], true, ""],
    [["constructor", "__proto__", "toString"], true, "constructor + __proto__ + toString"],
  ] as const)("%j with short names %s gives %j", (triggers, short, label) => {
    expect(formatTriggerKeys(triggers[0], triggers[1], triggers[2], short)).toBe(label);
  });
});
