// The stores' side of each VTube Studio session, as the steps main.tsx wires: the controllers and
// manual controls start, the graphs run, the model control follows the model, OBS and EventSub
// start with the stored settings and sign-in. Also the stores' steps of the page's own start.
import { cleanupHotkeyTimers } from "../services/animation_timers";
import type { LifecycleServices } from "../services/lifecycle";
import { moxService } from "../services/mox_service";
import type { OBSSessionSettings, SessionController, TwitchSession } from "../services/session_services";
import { useAudioStore, useGamepadStore, useTimeStore } from "./controller_stores";
import { useControllerSettingsStore } from "./controller_settings_store";
import { useGraphStore } from "./graph_store";
import { useHardwareStore } from "./hardware_store";
import { useManualControlStore } from "./manual_control_store";
import { initializeModelControlStore, useModelControlStore } from "./model_control_store";
import { initializeOBSWebSocket, obsSecrets, useOBSWebSocketStore } from "./obs_websocket_store";
import { useThemeStore } from "./theme_store";
import { initializeTwitchAuth, twitchTokensLoaded, useTwitchAuthStore } from "./twitch_auth_store";

type MonitoredStore = typeof useGamepadStore | typeof useHardwareStore;

/** The four auto-started controllers, in their order. */
export async function sessionControllers(): Promise<SessionController[]> {
  const settings = useControllerSettingsStore.getState();
  const controller = (kind: SessionController["kind"], enabled: () => boolean, store: MonitoredStore) => ({
    kind,
    isEnabled: enabled,
    isMonitoring: () => store.getState().isMonitoring,
    startMonitoring: () => store.getState().startMonitoring(),
  });
  return [
    controller("gamepad", settings.isGamepadEnabled, useGamepadStore),
    controller("hardware", settings.isHardwareEnabled, useHardwareStore),
    controller("time", settings.isTimeEnabled, useTimeStore),
    controller("audio", settings.isAudioEnabled, useAudioStore),
  ];
}

export const loadManualControllers = () => useManualControlStore.getState().loadControllers();

export const activateGraph = () => useGraphStore.getState().activateGraph();
export const deactivateGraph = () => useGraphStore.getState().deactivateGraph();

export { initializeModelControlStore };
export const cleanupModelControlStore = () => useModelControlStore.getState()._cleanupEventHandlers();

export const obsSession = {
  settings: async (): Promise<OBSSessionSettings> => {
    await obsSecrets.loaded;
    const { host, port, password } = useOBSWebSocketStore.getState().config;
    return { host, port, password };
  },
  hasConnected: (): boolean => {
    const { hasConnectedBefore, status } = useOBSWebSocketStore.getState();
    return hasConnectedBefore || status.is_connected;
  },
};

export const twitchSession = {
  session: async (): Promise<TwitchSession> => {
    await twitchTokensLoaded;
    const { isAuthenticated, accessToken, user } = useTwitchAuthStore.getState();
    return { isAuthenticated, accessToken, userId: user?.id ?? null };
  },
};

/** What the page's start and clean-up around the root's mount run. */
export function pageLifecycleServices(): LifecycleServices {
  return {
    updateActualTheme: () => useThemeStore.getState().updateActualTheme(),
    initializeTwitchAuth,
    initializeOBSWebSocket,
    cleanupHotkeyTimers,
    link: moxService,
  };
}
