import { invoke } from "../platform";
import { onEvent } from "./subscribe";

// Thin wrappers over the back end's gamepad, hardware, audio, clock and League controllers. They
// catch nothing: a command's error text reaches whichever store called them.

/** Invokes `cmd` between the two "Frontend API" lines that the parameter commands log. */
async function logged(tag: string, cmd: string): Promise<void> {
  console.log(`${tag} Frontend API: Calling ${cmd}`);
  const result = await invoke<void>(cmd);
  console.log(`${tag} Frontend API: ${cmd} completed`);
  return result;
}

export interface GamepadInfo {
  id: string;
  name: string;
  isConnected: boolean;
  powerInfo: unknown;
  controllerType: unknown;
}

export class GamepadService {
  getGamepadList = () => invoke<GamepadInfo[]>("get_gamepad_list");
  getGamepadData = (gamepadId: string) => invoke<unknown>("get_gamepad_data", { gamepadId });
  startMonitoring = () => invoke<void>("start_gamepad_monitoring");
  startMonitoringWithMOX = () => invoke<void>("start_gamepad_monitoring_with_mox");
  stopMonitoring = () => invoke<void>("stop_gamepad_monitoring");
  createGamepadParameters = () => logged("[Gamepad]", "create_gamepad_parameters");
  deleteGamepadParameters = () => logged("[Gamepad]", "delete_gamepad_parameters");
  injectGamepadParameters = (gamepadId: string) => invoke<void>("inject_gamepad_parameters", { gamepadId });
  setSelectedGamepad = (gamepadId: string | null) => invoke<void>("set_selected_gamepad", { gamepadId });
  onGamepadConnected = (cb: (pad: unknown) => void) => onEvent("gamepad-connected", cb);
  onGamepadDisconnected = (cb: (id: string) => void) => onEvent("gamepad-disconnected", cb);
  onGamepadListChanged = (cb: (list: GamepadInfo[]) => void) => onEvent("gamepad-list-changed", cb);
  onButtonChanged = (cb: (change: { gamepadId: string; button: string; pressed: boolean; value: number }) => void) =>
    onEvent("gamepad-button-changed", cb);
  onAxisChanged = (cb: (change: { gamepadId: string; axis: string; value: number }) => void) => onEvent("gamepad-axis-changed", cb);
}

export type HardwareData = Record<string, unknown>;
export type HardwareConfig = Record<string, unknown>;

const MEMORY_UNITS = ["B", "KB", "MB", "GB", "TB"];

export function formatMemorySize(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < MEMORY_UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  return `${value.toFixed(1)} ${MEMORY_UNITS[unit]}`;
}

export function formatUptime(seconds: number): string {
  const d = Math.floor(seconds / 86400);
  const h = Math.floor((seconds % 86400) / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (d > 0) return `${d}d ${h}h ${m}m`;
  if (h > 0) return `${h}h ${m}m`;
  return `${m}m`;
}

export function formatTemperature(celsius: number, unit: string): string {
  return unit === "Fahrenheit" ? `${((celsius * 9) / 5 + 32).toFixed(1)}°F` : `${celsius.toFixed(1)}°C`;
}

export class HardwareService {
  startMonitoring = () => invoke<void>("start_hardware_monitoring");
  startMonitoringWithMOX = () => invoke<void>("start_hardware_monitoring_with_mox");
  stopMonitoring = () => invoke<void>("stop_hardware_monitoring");
  createParameters = () => logged("[Hardware]", "create_hardware_parameters");
  deleteParameters = () => logged("[Hardware]", "delete_hardware_parameters");
  getData = () => invoke<HardwareData>("get_hardware_data");
  getConfig = () => invoke<HardwareConfig>("get_hardware_config");
  updateConfig = (config: HardwareConfig) => invoke<void>("update_hardware_config", { config });
  isMonitoring = () => invoke<boolean>("is_hardware_monitoring");
  getGpuAvailability = () => invoke<boolean>("get_gpu_availability");
  onDataUpdate = (cb: (data: HardwareData) => void) => onEvent("hardware_data_update", cb);
  onMonitoringStarted = (cb: () => void) => onEvent("hardware_monitoring_started", () => cb());
  formatMemorySize = formatMemorySize;
  formatUptime = formatUptime;
  formatTemperature = formatTemperature;
}

export interface AudioLevels {
  input_level: number;
  output_level: number;
  timestamp: number;
}

export class AudioService {
  startMonitoring = () => invoke<void>("start_audio_monitoring");
  startMonitoringWithMOX = () => invoke<void>("start_audio_monitoring_with_mox");
  stopMonitoring = () => invoke<void>("stop_audio_monitoring");
  getAudioDevices = () => invoke<Array<{ name: string; is_default: boolean; is_input: boolean }>>("get_audio_devices");
  setInputDevice = (deviceName: string) => invoke<void>("set_audio_input_device", { deviceName });
  setOutputDevice = (deviceName: string) => invoke<void>("set_audio_output_device", { deviceName });
  createAudioParameters = () => invoke<void>("create_audio_parameters");
  deleteAudioParameters = () => invoke<void>("delete_audio_parameters");
  getAudioData = () => invoke<AudioLevels>("get_audio_data");
  getAudioConfig = () => invoke<Record<string, unknown>>("get_audio_config");
  updateAudioConfig = (config: Record<string, unknown>) => invoke<void>("update_audio_config", { config });
  onAudioDataUpdate = (cb: (levels: AudioLevels) => void) => onEvent("audio-data-update", cb);
}

export interface TimeData {
  seconds: number;
  minutes: number;
  hours: number;
  timestamp: number;
}

export class TimeService {
  getCurrentTime = () => invoke<TimeData>("get_current_time");
  startMonitoring = () => invoke<void>("start_time_monitoring");
  startMonitoringWithMOX = () => invoke<void>("start_time_monitoring_with_mox");
  stopMonitoring = () => invoke<void>("stop_time_monitoring");
  createTimeParameters = () => logged("[Time]", "create_time_parameters");
  deleteTimeParameters = () => logged("[Time]", "delete_time_parameters");
  injectTimeParameters = () => invoke<void>("inject_time_parameters");
  onTimeDataUpdate = (cb: (time: TimeData) => void) => onEvent("time-data-update", cb);
}

export class LoLService {
  startMonitoring = () => invoke<void>("start_lol_monitoring");
  stopMonitoring = () => invoke<void>("stop_lol_monitoring");
  getStatus = () => invoke<boolean>("get_lol_status");
  getParameters = () => invoke<unknown[]>("get_lol_parameters");
  createLoLParameters = () => invoke<void>("create_lol_parameters");
  deleteLoLParameters = () => invoke<void>("delete_lol_parameters");
  onLoLStatusUpdate = (cb: (status: { connected: boolean; in_game: boolean; champion_name: string | null; game_time: number }) => void) =>
    onEvent("lol-status", cb);
  onLoLDataUpdate = (cb: (values: unknown[]) => void) => onEvent("lol-data", cb);
}

export const gamepadService = new GamepadService();
export const hardwareService = new HardwareService();
export const audioService = new AudioService();
export const timeService = new TimeService();
export const lolService = new LoLService();
