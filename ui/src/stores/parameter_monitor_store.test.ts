import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test/fake_platform";

let platform: import("../test/fake_platform").FakePlatform;
let store: typeof import("./parameter_monitor_store").useParameterMonitorStore;
beforeEach(async () => {
  vi.resetModules();
  vi.spyOn(console, "log").mockImplementation(() => {});
  platform = (await import("../test/fake_platform")).platform;
  platform.reset();
  store = (await import("./parameter_monitor_store")).useParameterMonitorStore;
});

describe("parameter monitor store", () => {
  it("adds a name once and refuses a blank one", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await store.getState().addParameter("KLVN_A");
    await store.getState().addParameter("KLVN_A");
    await store.getState().addParameter("   ");
    expect(platform.commands("add_parameter_to_monitor")).toEqual([{ parameterName: "KLVN_A" }]);
    expect(warn).toHaveBeenCalledWith("[MOX Parameter Monitor] Cannot add empty parameter name");
    expect([...store.getState().monitoredParameters]).toEqual(["KLVN_A"]);
  });

  it("records a failure in its own words", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    platform.answers.set("start_parameter_monitoring", () => {
      throw "Graph processor not initialized";
    });
    await store.getState().startGlobalMonitoring();
    expect(store.getState()).toMatchObject({ isMonitoring: false, error: "Failed to start parameter monitoring: Graph processor not initialized" });
  });

  it("registers its listeners once; the back end's stop empties the store and keeps them", async () => {
    await Promise.all([store.getState().initializeEventListener(), store.getState().initializeEventListener()]);
    expect(platform.listenerCount("parameter_value_changed")).toBe(1);
    await store.getState().addParameter("KLVN_A");
    platform.emit("parameter_monitoring_started", {});
    platform.emit("parameter_value_changed", { parameter_name: "KLVN_A", new_value: 0.4, min: 0, max: 1, default_value: 0 });
    expect(store.getState().isMonitoring).toBe(true);
    expect(store.getState().parameterValues.get("KLVN_A")).toEqual({ name: "KLVN_A", value: 0.4, min: 0, max: 1, defaultValue: 0 });
    platform.emit("parameter_monitoring_stopped", {});
    expect(store.getState()).toMatchObject({ isMonitoring: false, error: null });
    expect(store.getState().monitoredParameters.size).toBe(0);
    expect(platform.listenerCount("parameter_value_changed")).toBe(1);

    await store.getState().stopGlobalMonitoring();
    await flush();
    expect(platform.listenerCount("parameter_value_changed")).toBe(0);
    expect(store.getState().eventUnlisten).toBeNull();
  });
});
