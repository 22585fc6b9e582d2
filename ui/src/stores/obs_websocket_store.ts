import { failureText } from "../services/failure";
import { obsService, type OBSConnectionSettings, type OBSScene, type OBSSource, type OBSStatus } from "../services/obs_service";
import type { Listener } from "../services/event_emitter";
import { createPersistedStore } from "./persisted";
import { keepSecrets } from "./secret_fields";

// The OBS connection settings and a copy of what the back end reports. The password lives only
// in the credential store; web storage holds the rest.

export const OBS_PASSWORD_KEY = "obs_websocket_password";

const SCENES_AFTER_CHANGE_MS = 100;

export const disconnectedStatus = (): OBSStatus => ({
  is_connected: false,
  is_connecting: false,
  last_error: null,
  obs_version: null,
  websocket_version: null,
});

const defaultConfig = (): OBSConnectionSettings => ({ host: "localhost", port: 4455, password: null });

export interface OBSWebSocketState {
  config: OBSConnectionSettings;
  status: OBSStatus;
  scenes: OBSScene[];
  sources: OBSSource[];
  lastError: string | null;
  autoConnect: boolean;
  hasConnectedBefore: boolean;
  lastConnectionTime: number | null;
  isOBSInitializing: boolean;
  connect(partial?: Partial<OBSConnectionSettings>): Promise<void>;
  disconnect(): Promise<void>;
  testConnection(config: { host: string; port: number }): Promise<string | false>;
  updateConfig(partial: Partial<OBSConnectionSettings>): void;
  refreshScenes(): Promise<void>;
  refreshSources(): Promise<void>;
  refreshData(): Promise<void>;
  switchScene(name: string): Promise<void>;
  setSourceVisibility(scene: string, source: string, visible: boolean): Promise<void>;
  startRecording(): Promise<void>;
  stopRecording(): Promise<void>;
  startStreaming(): Promise<void>;
  stopStreaming(): Promise<void>;
  setInputMute(name: string, muted: boolean): Promise<void>;
  setAutoConnect(flag: boolean): void;
  clearError(): void;
  setOBSInitializing(flag: boolean): void;
  reset(): void;
}

/** Logs a failed step with `line` and passes the failure on. */
async function step(line: string, body: () => Promise<void>): Promise<void> {
  try {
    await body();
  } catch (error) {
    console.error(line, error);
    throw error;
  }
}

let foundPassword: string | null = null;

export const useOBSWebSocketStore = createPersistedStore<OBSWebSocketState>(
  {
    name: "obs-websocket-storage",
    partialize: ({ config, autoConnect, hasConnectedBefore, lastConnectionTime }) => ({
      config: { host: config.host, port: config.port } as OBSConnectionSettings,
      autoConnect,
      hasConnectedBefore,
      lastConnectionTime,
    }),
    secrets: { "config.password": OBS_PASSWORD_KEY },
    onSecretFound: (_, value) => (foundPassword = value),
    merge: (stored, current) => {
      const config = typeof stored.config === "object" && stored.config !== null ? (stored.config as Partial<OBSConnectionSettings>) : {};
      const next = { ...current };
      for (const field of ["autoConnect", "hasConnectedBefore", "lastConnectionTime"] as const) {
        if (stored[field] !== undefined) (next as Record<string, unknown>)[field] = stored[field];
      }
      next.config = {
        host: typeof config.host === "string" ? config.host : current.config.host,
        port: typeof config.port === "number" ? config.port : current.config.port,
        password: current.config.password,
      };
      return next;
    },
  },
  (set, get) => ({
      config: defaultConfig(),
      status: disconnectedStatus(),
      scenes: [],
      sources: [],
      lastError: null,
      autoConnect: false,
      hasConnectedBefore: false,
      lastConnectionTime: null,
      isOBSInitializing: false,

      async connect(partial) {
        const settings = { ...get().config, ...partial };
        set({ status: { ...get().status, is_connecting: true, last_error: null }, lastError: null, ...(partial ? { config: settings } : {}) });
        try {
          await obsService.connect(settings);
          set({ hasConnectedBefore: true, lastConnectionTime: Math.floor(Date.now() / 1000), autoConnect: true });
          console.log("[OBS] Connection successful");
        } catch (error) {
          const message = failureText(error, "Failed to connect to OBS");
          set({ status: { ...get().status, is_connecting: false, last_error: message }, lastError: message });
          console.error("[OBS] Connection failed:", error);
          throw error;
        }
      },

      async disconnect() {
        try {
          await obsService.disconnect();
          set({ status: disconnectedStatus(), scenes: [], sources: [], lastError: null });
          console.log("[OBS] Disconnected successfully");
        } catch (error) {
          set({ lastError: failureText(error, "Failed to disconnect from OBS") });
          console.error("[OBS] Disconnect failed:", error);
          throw error;
        }
      },

      async testConnection(config) {
        try {
          return await obsService.testConnection(config);
        } catch (error) {
          console.error("[OBS] Connection test failed:", error);
          return false;
        }
      },

      updateConfig: (partial) => set({ config: { ...get().config, ...partial } }),

      refreshScenes: () => step("[OBS] Failed to refresh scenes:", async () => set({ scenes: await obsService.getScenes() })),
      refreshSources: () => step("[OBS] Failed to refresh sources:", async () => set({ sources: await obsService.getSources() })),
      refreshData: () =>
        step("[OBS] Failed to refresh data:", async () => {
          await obsService.refreshData();
          set({ scenes: obsService.scenes, sources: obsService.sources, status: obsService.status ?? get().status });
        }),
      switchScene: (name) =>
        step("[OBS] Failed to switch scene:", async () => {
          await obsService.switchScene(name);
          refreshScenesLater();
        }),
      setSourceVisibility: (scene, source, visible) =>
        step("[OBS] Failed to set source visibility:", () => obsService.setSourceVisibility(scene, source, visible)),
      startRecording: () => step("[OBS] Failed to start recording:", () => obsService.startRecording()),
      stopRecording: () => step("[OBS] Failed to stop recording:", () => obsService.stopRecording()),
      startStreaming: () => step("[OBS] Failed to start streaming:", () => obsService.startStreaming()),
      stopStreaming: () => step("[OBS] Failed to stop streaming:", () => obsService.stopStreaming()),
      setInputMute: (name, muted) => step("[OBS] Failed to set input mute:", () => obsService.setInputMute(name, muted)),

      setAutoConnect: (flag) => set({ autoConnect: flag }),
      clearError: () => set({ lastError: null }),
      setOBSInitializing: (flag) => set({ isOBSInitializing: flag }),
      reset: () => set({ status: disconnectedStatus(), scenes: [], sources: [], lastError: null, lastConnectionTime: null, isOBSInitializing: false }),
  }),
);

/** Fetches the scenes a moment after a change; a failure is only logged. */
function refreshScenesLater() {
  setTimeout(
    () => void useOBSWebSocketStore.getState().refreshScenes().catch((error) => console.error("[OBS] Failed to refresh scenes:", error)),
    SCENES_AFTER_CHANGE_MS,
  );
}

/** `loaded` resolves once the stored password is in `config.password`. */
export const obsSecrets = keepSecrets(useOBSWebSocketStore, [
  {
    key: OBS_PASSWORD_KEY,
    found: foundPassword,
    get: (s) => s.config.password,
    set: (password) => useOBSWebSocketStore.setState((s) => ({ config: { ...s.config, password } })),
  },
]);

/** Wires the service's page events into the store; the returned callback removes them again. */
export function initializeOBSWebSocket(): () => void {
  const store = useOBSWebSocketStore;
  const { hasConnectedBefore, autoConnect } = store.getState();
  if (hasConnectedBefore && autoConnect) {
    console.log("[OBS] Migrating existing user - disabling auto-connect to prevent spam");
    console.log("[OBS] User must manually connect once to re-enable auto-connect");
    store.setState({ autoConnect: false });
  }

  const handlers: Record<string, Listener> = {
    connected: () => {
      const status = obsService.status;
      store.setState({
        status: {
          is_connected: true,
          is_connecting: false,
          last_error: null,
          obs_version: status?.obs_version ?? null,
          websocket_version: status?.websocket_version ?? null,
        },
      });
    },
    disconnected: () => {
      store.setState({ status: disconnectedStatus(), scenes: [], sources: [] });
      console.log("[OBS] Disconnected; the connection starts again with the next VTube Studio session");
    },
    connecting: () => {
      console.log("[OBS] Service connecting event");
      store.setState((s) => ({ status: { ...s.status, is_connecting: true, last_error: null } }));
    },
    statusUpdate: (status: OBSStatus) => {
      console.log("[OBS] Service status update:", status);
      store.setState({ status });
    },
    error: (text: string) => {
      console.log("[OBS] Service error:", text);
      store.setState({ lastError: text });
    },
    scenesUpdated: (scenes: OBSScene[]) => {
      console.log("[OBS] Scenes updated:", scenes);
      store.setState({ scenes });
    },
    sourcesUpdated: (sources: OBSSource[]) => {
      console.log("[OBS] Sources updated:", sources);
      store.setState({ sources });
    },
    sceneChanged: (record: unknown) => {
      console.log("[OBS] Scene changed:", record);
      refreshScenesLater();
    },
  };
  for (const [name, handler] of Object.entries(handlers)) obsService.on(name, handler);
  console.log("[OBS] Event listeners set up successfully");
  console.log("[OBS] OBS will be started by MOX service when MOX connects (if enabled)");
  return () => {
    for (const [name, handler] of Object.entries(handlers)) obsService.off(name, handler);
  };
}
