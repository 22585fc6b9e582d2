import { beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../test/fake_platform";

/** Loads every controller store afresh over the given web-storage items. */
async function load(stored: Record<string, object> = {}) {
  vi.resetModules();
  localStorage.clear();
  platform.reset();
  for (const [key, state] of Object.entries(stored)) localStorage.setItem(key, JSON.stringify({ state, version: 0 }));
  return {
    ...(await import("./controller_stores")),
    ...(await import("./hardware_store")),
    ...(await import("./controller_settings_store")),
    ...(await import("./manual_control_store")),
  };
}

let log: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;
const commands = () => platform.calls.map((c) => c.cmd);
const refuse = (cmd: string, text: string) =>
  platform.answers.set(cmd, () => {
    throw text;
  });

beforeEach(() => {
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("controller start stores", () => {
  const cases = [
    ["useGamepadStore", "[Gamepad]", "Gamepad", "gamepad", "Failed to start monitoring: "],
    ["useTimeStore", "[Time]", "Time", "time", "Failed to start monitoring: "],
    ["useAudioStore", "[Audio]", "Audio", "audio", "Failed to start audio monitoring: "],
    ["useHardwareStore", "[Hardware]", "Hardware", "hardware", "Failed to start hardware monitoring: "],
  ] as const;

  it.each(cases)("%s creates the parameters, then starts with feeding, and only once", async (name, tag, kind, cmdKind) => {
    const stores = await load();
    const store = stores[name];
    await store.getState().startMonitoring();
    expect(commands()).toEqual([`create_${cmdKind}_parameters`, `start_${cmdKind}_monitoring_with_mox`]);
    expect(store.getState()).toMatchObject({ isMonitoring: true, error: null });
    expect(log).toHaveBeenCalledWith(`${tag} Frontend: Starting ${cmdKind} monitoring with MOX integration`);
    expect(log).toHaveBeenCalledWith(`${tag} Frontend: ${kind} monitoring started successfully`);
    await store.getState().startMonitoring();
    expect(commands()).toHaveLength(2);
    expect(log).toHaveBeenCalledWith(`${tag} Frontend: Already monitoring, skipping`);
  });

  it.each(cases.flatMap((c) => [[...c, "create"] as const, [...c, "start"] as const]))(
    "%s keeps a failed %s step in its error and stays unmonitored",
    async (name, tag, _kind, cmdKind, prefix, step) => {
      const stores = await load();
      const failing = step === "create" ? `create_${cmdKind}_parameters` : `start_${cmdKind}_monitoring_with_mox`;
      refuse(failing, "Parameter manager not initialized");
      await expect(stores[name].getState().startMonitoring()).resolves.toBeUndefined();
      expect(stores[name].getState()).toMatchObject({ isMonitoring: false, error: `${prefix}Parameter manager not initialized` });
      expect(commands().at(-1)).toBe(failing);
      expect(errors).toHaveBeenCalledWith(`${tag} Frontend: Failed to start monitoring:`, "Parameter manager not initialized");
    },
  );
});

describe("useHardwareStore", () => {
  it.each([
    ["a clean stop", null, null],
    ["a refused stop", "stop_hardware_monitoring", "Failed to stop hardware monitoring: not running"],
    ["a refused delete", "delete_hardware_parameters", null],
  ])("stops with %s: the parameters always go and the store ends unmonitored", async (_, failing, error) => {
    const { useHardwareStore } = await load();
    await useHardwareStore.getState().startMonitoring();
    if (failing) refuse(failing, "not running");
    await useHardwareStore.getState().stopMonitoring();
    expect(commands().slice(2)).toEqual(["stop_hardware_monitoring", "delete_hardware_parameters"]);
    expect(useHardwareStore.getState()).toMatchObject({ isMonitoring: false, error });
    await useHardwareStore.getState().stopMonitoring();
    expect(log).toHaveBeenCalledWith("[Hardware] Frontend: Not monitoring, skipping");
    expect(commands()).toHaveLength(4);
  });

  it.each([
    ["fetchData", "get_hardware_data", { cpu: 12 }, "hardwareData", "Failed to fetch hardware data: down"],
    ["fetchConfig", "get_hardware_config", { update_interval_ms: 500 }, "config", "Failed to fetch hardware config: down"],
    ["checkGpuAvailability", "get_gpu_availability", true, "gpuAvailable", "Failed to check GPU availability: down"],
  ] as const)("%s stores its answer and keeps a failure in error without passing it on", async (action, cmd, answer, field, failure) => {
    const { useHardwareStore } = await load();
    platform.answers.set(cmd, () => answer);
    useHardwareStore.setState({ error: "old" });
    await useHardwareStore.getState()[action]();
    expect(useHardwareStore.getState()).toMatchObject({ [field]: answer, error: null });
    refuse(cmd, "down");
    await expect(useHardwareStore.getState()[action]()).resolves.toBeUndefined();
    expect(useHardwareStore.getState()).toMatchObject({ [field]: answer, error: failure });
  });

  it("sends a new configuration before keeping it", async () => {
    const { useHardwareStore } = await load();
    refuse("update_hardware_config", "invalid");
    await useHardwareStore.getState().updateConfig({ update_interval_ms: 1 });
    expect(useHardwareStore.getState()).toMatchObject({ config: null, error: "Failed to update hardware config: invalid" });
    platform.answers.delete("update_hardware_config");
    await useHardwareStore.getState().updateConfig({ update_interval_ms: 1 });
    expect(platform.commands("update_hardware_config").at(-1)).toEqual({ config: { update_interval_ms: 1 } });
    expect(useHardwareStore.getState()).toMatchObject({ config: { update_interval_ms: 1 }, error: null });
  });
});

describe("useControllerSettingsStore", () => {
  it("loads the five fixed options, taking only the enabled flags of known ids from storage", async () => {
    const { useControllerSettingsStore } = await load({
      "controller-settings": { controllerOptions: [{ id: "foo", enabled: true }, { id: "gamepad", enabled: true, name: "Renamed" }] },
    });
    const s = useControllerSettingsStore.getState();
    expect(s.controllerOptions.map((o) => [o.id, o.enabled])).toEqual([
      ["gamepad", true],
      ["hardware", false],
      ["time", false],
      ["audio", false],
      ["lol", false],
    ]);
    expect(s.getControllerOption("gamepad")).toEqual({
      id: "gamepad",
      name: "Gamepad Controller",
      description: "Monitor Xbox/PlayStation controllers",
      enabled: true,
      category: "gamepad",
    });
    expect([s.isGamepadEnabled(), s.isHardwareEnabled(), s.enabledCount()]).toEqual([true, false, 1]);
  });

  it("toggles a known option and keeps it, and ignores an unknown one", async () => {
    const { useControllerSettingsStore } = await load();
    const before = useControllerSettingsStore.getState().controllerOptions;
    useControllerSettingsStore.getState().toggleController("nope", true);
    expect(useControllerSettingsStore.getState().controllerOptions).toBe(before);
    useControllerSettingsStore.getState().toggleController("audio", true);
    const s = useControllerSettingsStore.getState();
    expect([s.isAudioEnabled(), s.getEnabledControllersByCategory("audio").map((o) => o.id), s.getEnabledControllersByCategory("lol")]).toEqual([true, ["audio"], []]);
    const stored = JSON.parse(localStorage.getItem("controller-settings")!).state.controllerOptions;
    expect(stored.find((o: { id: string }) => o.id === "audio").enabled).toBe(true);
  });
});

const controller = (id: string, extra: object = {}) => ({
  id,
  name: `Ctl ${id}`,
  parameter_name: `KLVN_${id}`,
  explanation: "",
  control_mode: "Manual",
  min_value: 0,
  max_value: 1,
  default_value: 0,
  current_value: 0,
  step_size: 0.1,
  is_active: true,
  polling_enabled: false,
  conditional_settings: { enabled: true, conditions: [], operator: "Or" },
  keyboard_bindings: null,
  ...extra,
});

describe("useManualControlStore", () => {
  it("gives an empty back end the stored controllers and then keeps the back end's records", async () => {
    const stored = [controller("a"), controller("b")];
    const { useManualControlStore } = await load({ "manual-control-store": { controllers: stored, selectedControllerId: "b" } });
    const backend = [controller("a", { current_value: 0.7 }), controller("b", { current_value: 0.2 })];
    let calls = 0;
    platform.answers.set("get_manual_controllers", () => (calls++ === 0 ? [] : backend));
    await useManualControlStore.getState().loadControllers();
    expect(commands()).toEqual(["get_manual_controllers", "restore_controllers_from_frontend", "get_manual_controllers"]);
    expect(platform.commands("restore_controllers_from_frontend")).toEqual([{ controllers: stored }]);
    expect(useManualControlStore.getState()).toMatchObject({ controllers: backend, isLoading: false, error: null, selectedControllerId: "b" });
    expect(JSON.parse(localStorage.getItem("manual-control-store")!).state.controllers).toEqual(backend);
    expect(log).toHaveBeenCalledWith("[ManualControlStore] Successfully restored 2 controllers to backend");
  });

  it("keeps in storage every stored controller the restore left out, and says why", async () => {
    const stored = [controller("a"), controller("b", { step_size: 0 }), controller("c", { parameter_name: "c" })];
    const { useManualControlStore } = await load({ "manual-control-store": { controllers: stored, selectedControllerId: null } });
    const backend = [controller("a", { current_value: 0.4 })];
    let calls = 0;
    platform.answers.set("get_manual_controllers", () => (calls++ === 0 ? [] : backend));
    platform.answers.set("restore_controllers_from_frontend", () => [
      { index: 1, id: "b", name: "Ctl b", reason: "Step size must be a positive number" },
      { index: 2, id: "c", name: "Ctl c", reason: "Parameter name must be between 4 and 32 characters" },
    ]);
    await useManualControlStore.getState().loadControllers();
    const kept = JSON.parse(localStorage.getItem("manual-control-store")!).state.controllers;
    expect(kept).toEqual([
      backend[0],
      { ...stored[1], left_out: "Step size must be a positive number" },
      { ...stored[2], left_out: "Parameter name must be between 4 and 32 characters" },
    ]);
    expect(useManualControlStore.getState().error).toBe(
      "Kept 2 stored controller(s) the backend refused: Ctl b: Step size must be a positive number; " +
        "Ctl c: Parameter name must be between 4 and 32 characters",
    );
  });

  it.each([
    {
      name: "a second record of a taken id",
      stored: [controller("d", { name: "dup A" }), controller("d", { name: "dup B" }), controller("e")],
      refused: { "dup B": "Controller id 'd' already exists" } as Record<string, string>,
      backend: [controller("d", { name: "dup A", current_value: 0.5 }), controller("e", { current_value: 0.3 })],
      kept: (b: object[], s: object[]) => [b[0], { ...s[1], left_out: "Controller id 'd' already exists" }, b[1]],
    },
    {
      name: "a refused record before the taken one of its id",
      stored: [controller("d", { name: "bad", step_size: 0 }), controller("d", { name: "good" })],
      refused: { bad: "Step size must be a positive number" } as Record<string, string>,
      backend: [controller("d", { name: "good", current_value: 0.5 })],
      kept: (b: object[], s: object[]) => [{ ...s[0], left_out: "Step size must be a positive number" }, b[0]],
    },
  ])("keeps $name through the restore, later loads and the next restore", async ({ stored, refused, backend, kept }) => {
    const { useManualControlStore } = await load({ "manual-control-store": { controllers: stored, selectedControllerId: null } });
    let empty = true;
    platform.answers.set("get_manual_controllers", () => (empty ? [] : backend));
    // The back end refuses the same records, wherever they stand in the list.
    platform.answers.set("restore_controllers_from_frontend", (args) => {
      empty = false;
      const list = args.controllers as Array<{ id: string; name: string }>;
      return list.flatMap(({ id, name }, index) => {
        const reason = refused[name];
        return reason ? [{ index, id, name, reason }] : [];
      });
    });
    await useManualControlStore.getState().loadControllers();
    const expected = kept(backend, stored);
    const persisted = () => JSON.parse(localStorage.getItem("manual-control-store")!).state.controllers;
    expect(persisted()).toEqual(expected);
    // A later load against the same back end keeps the refused record where it was.
    await useManualControlStore.getState().loadControllers();
    expect(persisted()).toEqual(expected);
    // After a restart the same record leads its id again, so the back end takes the same one.
    empty = true;
    await useManualControlStore.getState().loadControllers();
    expect(platform.commands("restore_controllers_from_frontend")).toEqual([{ controllers: stored }, { controllers: expected }]);
    expect(persisted()).toEqual(expected);
  });

  it("merges a back end that has some controllers: stored order first, the back end's record wins, none is sent back", async () => {
    const { useManualControlStore } = await load({
      "manual-control-store": { controllers: [controller("b", { conditional_settings: undefined }), controller("a")], selectedControllerId: null },
    });
    platform.answers.set("get_manual_controllers", () => [controller("a", { current_value: 1 }), controller("c")]);
    await useManualControlStore.getState().loadControllers();
    const list = useManualControlStore.getState().controllers;
    expect(list.map((c) => [c.id, c.current_value])).toEqual([
      ["b", 0],
      ["a", 1],
      ["c", 0],
    ]);
    expect(list[0].conditional_settings).toEqual({ enabled: false, conditions: [], operator: "And" });
    expect(platform.commands("restore_controllers_from_frontend")).toEqual([]);
  });

  it.each([
    ["the first request", 0, "Backend unavailable, using local data: Failed to lock state"],
    ["the restore", 1, null],
    ["the second request", 2, null],
  ])("keeps the stored list when %s fails", async (_, failingCall, error) => {
    const stored = [controller("a")];
    const { useManualControlStore } = await load({ "manual-control-store": { controllers: stored, selectedControllerId: null } });
    let n = 0;
    const answer = () => {
      if (n++ === failingCall) throw "Failed to lock state";
      return [];
    };
    platform.answers.set("get_manual_controllers", answer);
    platform.answers.set("restore_controllers_from_frontend", answer);
    await expect(useManualControlStore.getState().loadControllers()).resolves.toBeUndefined();
    expect(useManualControlStore.getState()).toMatchObject({ controllers: stored, isLoading: false, error });
    if (failingCall > 0) expect(errors).toHaveBeenCalledWith("[ManualControlStore] Failed to restore controllers:", "Failed to lock state");
  });

  it("keeps an empty list when neither side has controllers", async () => {
    const { useManualControlStore } = await load();
    platform.answers.set("get_manual_controllers", () => []);
    await useManualControlStore.getState().loadControllers();
    expect(useManualControlStore.getState()).toMatchObject({ controllers: [], isLoading: false });
    expect(commands()).toEqual(["get_manual_controllers"]);
  });
});

describe("controller helpers", () => {
  it.each([
    [0, "0.0 B"],
    [1536, "1.5 KB"],
    [1048576, "1.0 MB"],
    [1.5 * 1024 ** 3, "1.5 GB"],
    [2 ** 50, "1024.0 TB"],
  ])("formatMemorySize(%s) is %s", async (bytes, text) => {
    const { formatMemorySize } = await import("../services/controller_services");
    expect(formatMemorySize(bytes)).toBe(text);
  });

  it("formats uptimes and temperatures", async () => {
    const { formatUptime, formatTemperature } = await import("../services/controller_services");
    expect([59, 3660, 90061].map(formatUptime)).toEqual(["0m", "1h 1m", "1d 1h 1m"]);
    expect([formatTemperature(100, "Fahrenheit"), formatTemperature(36.55, "Celsius"), formatTemperature(-40, "Kelvin")]).toEqual(["212.0°F", "36.5°C", "-40.0°C"]);
  });

  it("makes, describes and validates conditions", async () => {
    const m = await import("../services/manual_controller_service");
    const a = m.newCondition();
    expect(a).toMatchObject({ source: "", operator: "Equal", value: 0 });
    expect(a.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(m.newCondition("KLVN_A", "LessThan", 3)).toMatchObject({ source: "KLVN_A", operator: "LessThan", value: 3 });
    expect(m.newCondition().id).not.toBe(a.id);
    expect(m.defaultConditionalSettings()).toEqual({ enabled: false, conditions: [], operator: "And" });
    const ops = ["Equal", "NotEqual", "GreaterThan", "GreaterThanOrEqual", "LessThan", "LessThanOrEqual"] as const;
    expect(ops.map(m.operatorSymbol)).toEqual(["==", "!=", ">", ">=", "<", "<="]);
    expect((["And", "Or", "Nor", "Xor"] as const).map(m.logicalOperatorLabel)).toEqual(["AND", "OR", "NOR", "XOR"]);
    const settings = { enabled: true, operator: "And" as const, conditions: [{ ...a, value: NaN }, a, { ...a, value: "2" as unknown as number }] };
    expect(m.validateConditionalSettings(settings)).toEqual(["Condition 1: Value must be a valid number", "Condition 3: Value must be a valid number"]);
  });
});
