// The steps a VTube Studio session starts and stops beyond the avatar link itself: the
// controllers, the manual controls, the graphs, the model control, OBS, Twitch sign-in and the
// hotkey timers. The page wires every one of them before it mounts (main.tsx); tests wire their own.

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
  controllers: () => Promise<SessionController[]>;
  loadManualControllers: () => Promise<void>;
  activateGraph: () => Promise<void>;
  deactivateGraph: () => Promise<void>;
  initializeModelControlStore: () => void;
  cleanupModelControlStore: () => void;
  obs: {
    /** May wait for the password's load from the credential store. */
    settings(): OBSSessionSettings | Promise<OBSSessionSettings>;
    hasConnected(): boolean;
  };
  twitch: {
    /** May wait for the tokens' load from the credential store. */
    session(): TwitchSession | Promise<TwitchSession>;
  };
  cleanupHotkeyTimers: () => void;
}

let wired: SessionServices | null = null;

/** Sets the steps every later session runs. */
export function wireSession(services: SessionServices): void {
  wired = services;
}

/** The wired steps; a session before the wiring is a fault of the page's start. */
export function sessionSteps(): SessionServices {
  if (wired === null) throw new Error("The session's steps are not wired");
  return wired;
}
