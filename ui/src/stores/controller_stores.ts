import { create } from "zustand";
import { audioService, gamepadService, timeService } from "../services/controller_services";
import { startControllerWithMOX, type ControllerStart, type MonitoringState } from "./controller_start";

// The gamepad, clock and audio stores only start their back-end controller and remember the
// outcome; the page never stops a controller it started, so a later session finds it running.

export interface ControllerStartStore extends MonitoringState {
  startMonitoring(): Promise<void>;
}

const startStore = (controller: ControllerStart) =>
  create<ControllerStartStore>()((set, get) => ({
    isMonitoring: false,
    error: null,
    startMonitoring: () => startControllerWithMOX(controller, get, set),
  }));

export const useGamepadStore = startStore({
  tag: "[Gamepad]",
  kind: "gamepad",
  createParameters: () => gamepadService.createGamepadParameters(),
  startWithMOX: () => gamepadService.startMonitoringWithMOX(),
  errorPrefix: "Failed to start monitoring: ",
});

export const useTimeStore = startStore({
  tag: "[Time]",
  kind: "time",
  createParameters: () => timeService.createTimeParameters(),
  startWithMOX: () => timeService.startMonitoringWithMOX(),
  errorPrefix: "Failed to start monitoring: ",
});

export const useAudioStore = startStore({
  tag: "[Audio]",
  kind: "audio",
  createParameters: () => audioService.createAudioParameters(),
  startWithMOX: () => audioService.startMonitoringWithMOX(),
  errorPrefix: "Failed to start audio monitoring: ",
});
