import { create } from "zustand";
import { hardwareService, type HardwareConfig, type HardwareData } from "../services/controller_services";
import { errorText } from "../services/failure";
import { startControllerWithMOX } from "./controller_start";

export interface HardwareState {
  hardwareData: HardwareData | null;
  config: HardwareConfig | null;
  isMonitoring: boolean;
  gpuAvailable: boolean;
  error: string | null;
  fetchData(): Promise<void>;
  fetchConfig(): Promise<void>;
  updateConfig(config: HardwareConfig): Promise<void>;
  startMonitoring(): Promise<void>;
  stopMonitoring(): Promise<void>;
  checkGpuAvailability(): Promise<void>;
  updateData(data: HardwareData): void;
  setError(text: string | null): void;
}

/** The hardware monitor's page copy; starts unmonitored at every page start. */
export const useHardwareStore = create<HardwareState>()((set, get) => {
  // Fetches keep their failure in `error` and never pass it on.
  const fetching = async (step: () => Promise<Partial<HardwareState>>, failure: string) => {
    try {
      set({ ...(await step()), error: null });
    } catch (error) {
      set({ error: `${failure}: ${errorText(error)}` });
    }
  };

  return {
    hardwareData: null,
    config: null,
    isMonitoring: false,
    gpuAvailable: false,
    error: null,
    fetchData: () => fetching(async () => ({ hardwareData: await hardwareService.getData() }), "Failed to fetch hardware data"),
    fetchConfig: () => fetching(async () => ({ config: await hardwareService.getConfig() }), "Failed to fetch hardware config"),
    updateConfig: (config) =>
      fetching(async () => {
        await hardwareService.updateConfig(config);
        return { config };
      }, "Failed to update hardware config"),
    checkGpuAvailability: () =>
      fetching(async () => ({ gpuAvailable: await hardwareService.getGpuAvailability() }), "Failed to check GPU availability"),
    startMonitoring: () =>
      startControllerWithMOX(
        {
          tag: "[Hardware]",
          kind: "hardware",
          createParameters: () => hardwareService.createParameters(),
          startWithMOX: () => hardwareService.startMonitoringWithMOX(),
          errorPrefix: "Failed to start hardware monitoring: ",
        },
        get,
        set,
      ),
    async stopMonitoring() {
      if (!get().isMonitoring) {
        console.log("[Hardware] Frontend: Not monitoring, skipping");
        return;
      }
      let stopFailure: unknown = null;
      console.log("[Hardware] Frontend: Stopping hardware monitoring");
      try {
        await hardwareService.stopMonitoring();
        console.log("[Hardware] Frontend: Hardware monitoring stopped");
      } catch (error) {
        console.error("[Hardware] Frontend: Failed to stop monitoring:", error);
        stopFailure = error;
      }
      // The parameters go even when the stop failed, so none is left fed by nothing.
      console.log("[Hardware] Frontend: Deleting hardware parameters from MOX");
      try {
        await hardwareService.deleteParameters();
        console.log("[Hardware] Frontend: Hardware parameters deleted successfully");
      } catch (error) {
        console.error("[Hardware] Frontend: Failed to delete parameters:", error);
      }
      set({ isMonitoring: false, error: stopFailure === null ? null : `Failed to stop hardware monitoring: ${errorText(stopFailure)}` });
      console.log("[Hardware] Frontend: Hardware monitoring stopped and parameters cleaned up");
    },
    updateData: (data) => set({ hardwareData: data }),
    setError: (text) => set({ error: text }),
  };
});
