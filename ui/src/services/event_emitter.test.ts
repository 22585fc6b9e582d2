import { describe, expect, it, vi } from "vitest";
import { EventEmitter } from "./event_emitter";

describe("EventEmitter", () => {
  it("calls listeners in order, isolates a throwing one and keeps counts with the lists", () => {
    const e = new EventEmitter();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const order: string[] = [];
    const a = () => order.push("a");
    e.on("x", a);
    e.on("x", () => {
      throw new Error("boom");
    });
    e.once("x", (v: number) => order.push(`once${v}`));
    e.on("x", a);
    e.emit("x", 1);
    e.emit("x", 2);
    expect(order).toEqual(["a", "once1", "a", "a", "a"]);
    expect(error).toHaveBeenCalledWith('EventEmitter: Error in listener for event "x":', expect.any(Error));
    expect(e.getListenerCounts()).toEqual({ x: 3 });
    e.off("x", a);
    expect(e.listenerCount("x")).toBe(2);
    e.removeAllListeners("x");
    expect(e.eventNames()).toEqual([]);
    expect(e.getListenerCounts()).toEqual({});
    e.emit("nobody");
  });

  it("warns past the threshold but still adds, and checks setMaxListeners", () => {
    const e = new EventEmitter();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    e.setMaxListeners(1);
    e.on("y", () => {});
    e.on("y", () => {});
    expect(e.listenerCount("y")).toBe(2);
    expect(warn).toHaveBeenCalledWith(
      'Possible EventEmitter memory leak detected. 2 listeners added for event "y". Use setMaxListeners() to increase limit if this is intentional.',
    );
    expect(() => e.setMaxListeners(-1)).toThrow(new TypeError("setMaxListeners expects a non-negative integer"));
    expect(() => e.setMaxListeners(1.5)).toThrow(TypeError);
  });

  it("cleanup removes everything and says how much", () => {
    const e = new EventEmitter();
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    e.on("a", () => {});
    e.on("a", () => {});
    e.on("b", () => {});
    e.cleanup();
    expect(log).toHaveBeenCalledWith("EventEmitter cleanup: Removed 3 listeners across 2 events");
    expect(e.eventNames()).toEqual([]);
  });
});
