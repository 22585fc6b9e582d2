// The stores that a VTube Studio session starts and stops beyond the avatar link itself: the
// controllers, the manual controls, the graphs, the model control, OBS, Twitch sign-in and the
// hotkey timers. Each store fills its fields from its own registration module; while a field stays
// empty the session start-up skips that step with a log line and the clean-up passes over it.
// Tests fill fields to drive the sequence.

export interface SessionController {
  kind: "gamepad" | "hardware" | "time" | "audio";
  isEnabled(): boolean;
  isMonitoring(): boolean;
  startMonitoring(): Promise<void>;
}

export interface OBSSessionSettings {
  host: string;
  port: number;
  password: string | null;
}

export interface TwitchSession {
  isAuthenticated: boolean;
  accessToken: string | null;
  userId: string | null;
}

export interface SessionServices {
  /** The four auto-started controllers, in their order (gamepad, hardware, time, audio). */
  controllers?: () => Promise<SessionController[]>;
  loadManualControllers?: () => Promise<void>;
  activateGraph?: () => Promise<void>;
  deactivateGraph?: () => Promise<void>;
  initializeModelControlStore?: () => void;
  cleanupModelControlStore?: () => void;
  obs?: {
    /** May wait for the password's load from the credential store. */
    settings(): OBSSessionSettings | Promise<OBSSessionSettings>;
    hasConnected(): boolean;
  };
  twitch?: {
    /** May wait for the tokens' load from the credential store. */
    session(): TwitchSession | Promise<TwitchSession>;
  };
  cleanupHotkeyTimers?: () => void;
}

export const sessionServices: SessionServices = {};

export function resetSessionServicesForTests(): void {
  for (const key of Object.keys(sessionServices)) delete (sessionServices as Record<string, unknown>)[key];
}
