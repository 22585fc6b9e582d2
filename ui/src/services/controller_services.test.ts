import { beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../test/fake_platform";
import { audioService, gamepadService, hardwareService, lolService, timeService } from "./controller_services";
import { manualControllerService } from "./manual_controller_service";

type Service = Record<string, (...args: unknown[]) => Promise<unknown>>;
const services: Record<string, Service> = {
  gamepad: gamepadService as unknown as Service,
  hardware: hardwareService as unknown as Service,
  audio: audioService as unknown as Service,
  time: timeService as unknown as Service,
  lol: lolService as unknown as Service,
  manual: manualControllerService as unknown as Service,
};

beforeEach(() => {
  platform.reset();
  vi.spyOn(console, "log").mockImplementation(() => {});
});

describe("controller services", () => {
  // service, operation, its arguments, the command and the command's arguments
  const table: Array<[string, string, unknown[], string, Record<string, unknown>]> = [
    ["gamepad", "getGamepadList", [], "get_gamepad_list", {}],
    ["gamepad", "getGamepadData", ["p1"], "get_gamepad_data", { gamepadId: "p1" }],
    ["gamepad", "startMonitoring", [], "start_gamepad_monitoring", {}],
    ["gamepad", "startMonitoringWithMOX", [], "start_gamepad_monitoring_with_mox", {}],
    ["gamepad", "stopMonitoring", [], "stop_gamepad_monitoring", {}],
    ["gamepad", "createGamepadParameters", [], "create_gamepad_parameters", {}],
    ["gamepad", "deleteGamepadParameters", [], "delete_gamepad_parameters", {}],
    ["gamepad", "injectGamepadParameters", ["p1"], "inject_gamepad_parameters", { gamepadId: "p1" }],
    ["gamepad", "setSelectedGamepad", [null], "set_selected_gamepad", { gamepadId: null }],
    ["hardware", "startMonitoring", [], "start_hardware_monitoring", {}],
    ["hardware", "startMonitoringWithMOX", [], "start_hardware_monitoring_with_mox", {}],
    ["hardware", "stopMonitoring", [], "stop_hardware_monitoring", {}],
    ["hardware", "createParameters", [], "create_hardware_parameters", {}],
    ["hardware", "deleteParameters", [], "delete_hardware_parameters", {}],
    ["hardware", "getData", [], "get_hardware_data", {}],
    ["hardware", "getConfig", [], "get_hardware_config", {}],
    ["hardware", "updateConfig", [{ a: 1 }], "update_hardware_config", { config: { a: 1 } }],
    ["hardware", "isMonitoring", [], "is_hardware_monitoring", {}],
    ["hardware", "getGpuAvailability", [], "get_gpu_availability", {}],
    ["audio", "startMonitoring", [], "start_audio_monitoring", {}],
    ["audio", "startMonitoringWithMOX", [], "start_audio_monitoring_with_mox", {}],
    ["audio", "stopMonitoring", [], "stop_audio_monitoring", {}],
    ["audio", "getAudioDevices", [], "get_audio_devices", {}],
    ["audio", "setInputDevice", ["Mic"], "set_audio_input_device", { deviceName: "Mic" }],
    ["audio", "setOutputDevice", ["Out"], "set_audio_output_device", { deviceName: "Out" }],
    ["audio", "createAudioParameters", [], "create_audio_parameters", {}],
    ["audio", "deleteAudioParameters", [], "delete_audio_parameters", {}],
    ["audio", "getAudioData", [], "get_audio_data", {}],
    ["audio", "getAudioConfig", [], "get_audio_config", {}],
    ["audio", "updateAudioConfig", [{ b: 2 }], "update_audio_config", { config: { b: 2 } }],
    ["time", "getCurrentTime", [], "get_current_time", {}],
    ["time", "startMonitoring", [], "start_time_monitoring", {}],
    ["time", "startMonitoringWithMOX", [], "start_time_monitoring_with_mox", {}],
    ["time", "stopMonitoring", [], "stop_time_monitoring", {}],
    ["time", "createTimeParameters", [], "create_time_parameters", {}],
    ["time", "deleteTimeParameters", [], "delete_time_parameters", {}],
    ["time", "injectTimeParameters", [], "inject_time_parameters", {}],
    ["lol", "startMonitoring", [], "start_lol_monitoring", {}],
    ["lol", "stopMonitoring", [], "stop_lol_monitoring", {}],
    ["lol", "getStatus", [], "get_lol_status", {}],
    ["lol", "getParameters", [], "get_lol_parameters", {}],
    ["lol", "createLoLParameters", [], "create_lol_parameters", {}],
    ["lol", "deleteLoLParameters", [], "delete_lol_parameters", {}],
    ["manual", "createController", ["N", "KLVN_N", "e", 0, 10, 5], "create_manual_controller",
      { name: "N", parameterName: "KLVN_N", explanation: "e", minValue: 0, maxValue: 10, defaultValue: 5, stepSize: 1 }],
    ["manual", "getControllers", [], "get_manual_controllers", {}],
    ["manual", "restoreControllers", [[{ id: "a" }]], "restore_controllers_from_frontend", { controllers: [{ id: "a" }] }],
    ["manual", "updateControllerValue", ["a", 0.5], "update_parameter_controller_value", { controllerId: "a", newValue: 0.5 }],
    ["manual", "toggleController", ["a", false], "toggle_parameter_controller", { controllerId: "a", enabled: false }],
    ["manual", "deleteController", ["a"], "delete_parameter_controller", { controllerId: "a" }],
    ["manual", "updateKeyboardBindings", ["a", "Ctrl+Up", null, [{ key: "F1", value: 1 }]], "update_controller_keyboard_bindings",
      { controllerId: "a", increaseKey: "Ctrl+Up", decreaseKey: null, valueBindings: [{ key: "F1", value: 1 }] }],
    ["manual", "updateControllerConfig", ["a", { c: 1 }], "update_controller_config", { controllerId: "a", config: { c: 1 } }],
    ["manual", "updateParameterConditions", ["a", { enabled: true, conditions: [], operator: "Xor" }], "update_parameter_conditions",
      { controllerId: "a", conditionalSettings: { enabled: true, conditions: [], operator: "Xor" } }],
    ["manual", "evaluateParameterConditions", ["a"], "evaluate_parameter_conditions", { controllerId: "a" }],
    ["manual", "getAvailableConditionSources", [], "get_available_condition_sources", {}],
    ["manual", "getConditionStatusAll", [], "get_condition_status_all", {}],
    ["manual", "validateConditionSources", ["a"], "validate_condition_sources", { controllerId: "a" }],
  ];

  it.each(table)("%s.%s invokes its command, answers with its result and passes a refusal on", async (service, op, args, cmd, expected) => {
    platform.answers.set(cmd, () => ({ answer: cmd }));
    const result = await services[service][op](...args);
    expect(platform.calls.map((c) => c.cmd)).toEqual([cmd]);
    expect(platform.calls[0].args).toEqual(expected);
    expect(result).toEqual({ answer: cmd });
    platform.answers.set(cmd, () => {
      throw `${cmd} refused`;
    });
    await expect(services[service][op](...args)).rejects.toBe(`${cmd} refused`);
  });

  it.each([
    ["[Gamepad]", gamepadService.createGamepadParameters, "create_gamepad_parameters"],
    ["[Hardware]", hardwareService.deleteParameters, "delete_hardware_parameters"],
    ["[Time]", timeService.createTimeParameters, "create_time_parameters"],
  ])("%s logs around %s", async (tag, op, cmd) => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    await op();
    expect(log.mock.calls.map((c) => c[0])).toEqual([`${tag} Frontend API: Calling ${cmd}`, `${tag} Frontend API: ${cmd} completed`]);
  });

  const events: Array<[string, string, string]> = [
    ["gamepad", "onGamepadConnected", "gamepad-connected"],
    ["gamepad", "onGamepadDisconnected", "gamepad-disconnected"],
    ["gamepad", "onGamepadListChanged", "gamepad-list-changed"],
    ["gamepad", "onButtonChanged", "gamepad-button-changed"],
    ["gamepad", "onAxisChanged", "gamepad-axis-changed"],
    ["hardware", "onDataUpdate", "hardware_data_update"],
    ["audio", "onAudioDataUpdate", "audio-data-update"],
    ["time", "onTimeDataUpdate", "time-data-update"],
    ["lol", "onLoLStatusUpdate", "lol-status"],
    ["lol", "onLoLDataUpdate", "lol-data"],
    ["manual", "onInputParameterValueUpdated", "custom_parameter_value_updated"],
  ];

  it.each(events)("%s.%s hands each %s payload to its callback until unsubscribed", async (service, op, event) => {
    const seen: unknown[] = [];
    const off = (await services[service][op]((p: unknown) => seen.push(p))) as () => void;
    platform.emit(event, { n: 1 });
    off();
    platform.emit(event, { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
  });

  it("calls the hardware start callback without a payload", async () => {
    const started = vi.fn();
    await hardwareService.onMonitoringStarted(started);
    platform.emit("hardware_monitoring_started", null);
    expect(started).toHaveBeenCalledWith();
  });
});
