import { create } from "zustand";
import { invoke, listen, type UnlistenFn } from "../platform";

export interface MonitoredValue {
  name: string;
  value: number;
  min: number;
  max: number;
  defaultValue: number;
}

interface ParameterValueChanged {
  parameter_name: string;
  new_value: number;
  min: number;
  max: number;
  default_value: number;
}

export interface ParameterMonitorState {
  isMonitoring: boolean;
  monitoredParameters: Set<string>;
  parameterValues: Map<string, MonitoredValue>;
  error: string | null;
  eventUnlisten: (() => void) | null;
  startGlobalMonitoring(): Promise<void>;
  stopGlobalMonitoring(): Promise<void>;
  addParameter(name: string): Promise<void>;
  initializeEventListener(): Promise<void>;
}

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The back end's parameter monitoring as the page starts, feeds and sees it. */
export const useParameterMonitorStore = create<ParameterMonitorState>()((set, get) => ({
  isMonitoring: false,
  monitoredParameters: new Set(),
  parameterValues: new Map(),
  error: null,
  eventUnlisten: null,

  async startGlobalMonitoring() {
    console.log("[MOX Parameter Monitor] Starting global parameter monitoring");
    try {
      await invoke("start_parameter_monitoring");
      set({ isMonitoring: true, error: null });
      console.log("[MOX Parameter Monitor] Global monitoring started successfully");
    } catch (error) {
      console.error("[MOX Parameter Monitor] Failed to start global monitoring:", error);
      set({ error: `Failed to start parameter monitoring: ${text(error)}` });
    }
  },

  async stopGlobalMonitoring() {
    console.log("[MOX Parameter Monitor] Stopping global parameter monitoring");
    try {
      await invoke("stop_parameter_monitoring");
      get().eventUnlisten?.();
      set({
        isMonitoring: false,
        monitoredParameters: new Set(),
        parameterValues: new Map(),
        error: null,
        eventUnlisten: null,
      });
      console.log("[MOX Parameter Monitor] Global monitoring stopped successfully");
    } catch (error) {
      console.error("[MOX Parameter Monitor] Failed to stop global monitoring:", error);
      set({ error: `Failed to stop parameter monitoring: ${text(error)}` });
    }
  },

  async addParameter(name) {
    if (name.trim() === "") {
      console.warn("[MOX Parameter Monitor] Cannot add empty parameter name");
      return;
    }
    if (get().monitoredParameters.has(name)) {
      console.log(`[MOX Parameter Monitor] Parameter ${name} already being monitored`);
      return;
    }
    console.log(`[MOX Parameter Monitor] Adding parameter to global monitoring: ${name}`);
    try {
      await invoke("add_parameter_to_monitor", { parameterName: name });
      set({ monitoredParameters: new Set([...get().monitoredParameters, name]), error: null });
      console.log(`[MOX Parameter Monitor] Successfully added parameter: ${name}`);
    } catch (error) {
      console.error(`[MOX Parameter Monitor] Failed to add parameter ${name}:`, error);
      set({ error: `Failed to add parameter ${name}: ${text(error)}` });
    }
  },

  async initializeEventListener() {
    if (get().eventUnlisten) {
      console.log("[MOX Parameter Monitor] Event listener already initialized");
      return;
    }
    console.log("[MOX Parameter Monitor] Initializing parameter value change event listener");
    const stops: UnlistenFn[] = [];
    // Set at once so that a second call while registering does not register again.
    const unlistenAll = () => stops.splice(0).forEach((stop) => stop());
    set({ eventUnlisten: unlistenAll });
    try {
      stops.push(
        await listen<ParameterValueChanged>("parameter_value_changed", ({ payload: p }) => {
          const values = new Map(get().parameterValues);
          values.set(p.parameter_name, {
            name: p.parameter_name,
            value: p.new_value,
            min: p.min,
            max: p.max,
            defaultValue: p.default_value,
          });
          set({ parameterValues: values });
        }),
      );
      stops.push(
        await listen("parameter_monitoring_started", () => {
          console.log("[MOX Parameter Monitor] Backend parameter monitoring started");
          set({ isMonitoring: true, error: null });
        }),
      );
      stops.push(
        await listen("parameter_monitoring_stopped", () => {
          console.log("[MOX Parameter Monitor] Backend parameter monitoring stopped");
          set({ isMonitoring: false, monitoredParameters: new Set(), parameterValues: new Map(), error: null });
        }),
      );
      console.log("[MOX Parameter Monitor] Event listeners initialized successfully");
    } catch (error) {
      unlistenAll();
      console.error("[MOX Parameter Monitor] Failed to initialize event listener:", error);
      set({ eventUnlisten: null, error: `Failed to initialize event listener: ${text(error)}` });
    }
  },
}));
