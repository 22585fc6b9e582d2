import { useAudioStore, useGamepadStore, useTimeStore } from "../stores/controller_stores";
import { useControllerSettingsStore } from "../stores/controller_settings_store";
import { useHardwareStore } from "../stores/hardware_store";
import { useManualControlStore } from "../stores/manual_control_store";
import { obsSecrets, useOBSWebSocketStore } from "../stores/obs_websocket_store";
import { twitchTokensLoaded, useTwitchAuthStore } from "../stores/twitch_auth_store";
import { testActions, testViews } from "../platform/test_hook";
import { sessionServices, type SessionController } from "./session_services";

// Plugs the controller, OBS and Twitch stores into the VTube Studio session's start-up and
// clean-up; the page's lifecycle starts their listeners.

sessionServices.controllers = async () => {
  const settings = useControllerSettingsStore.getState();
  const controller = (kind: SessionController["kind"], enabled: () => boolean, store: typeof useGamepadStore | typeof useHardwareStore) => ({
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
};

sessionServices.loadManualControllers = () => useManualControlStore.getState().loadControllers();

sessionServices.obs = {
  settings: async () => {
    await obsSecrets.loaded;
    const { host, port, password } = useOBSWebSocketStore.getState().config;
    return { host, port, password };
  },
  hasConnected: () => {
    const { hasConnectedBefore, status } = useOBSWebSocketStore.getState();
    return hasConnectedBefore || status.is_connected;
  },
};

sessionServices.twitch = {
  session: async () => {
    await twitchTokensLoaded;
    const { isAuthenticated, accessToken, user } = useTwitchAuthStore.getState();
    return { isAuthenticated, accessToken, userId: user?.id ?? null };
  },
};

// The Twitch session as tests see it: never the tokens themselves.
testViews.twitch = () => {
  const { isAuthenticated, isAuthenticating, user, lastError, accessToken, refreshToken } = useTwitchAuthStore.getState();
  return { isAuthenticated, isAuthenticating, login: user?.login ?? null, lastError, hasTokens: accessToken !== null && refreshToken !== null };
};
testActions.twitchSignIn = () => useTwitchAuthStore.getState().startOAuthFlow();
testActions.twitchSignOut = () => useTwitchAuthStore.getState().logout();
