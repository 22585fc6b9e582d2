// The stores that a VTube Studio session starts and stops beyond the avatar link itself. Each
// store registers its part here when its module loads; a part that is not registered is skipped
// with a log line, so the session start-up works with whatever the page holds.

export interface SessionController {
  kind: "gamepad" | "hardware" | "time" | "audio";
  isEnabled(): boolean;
  isMonitoring(): boolean;
  startMonitoring(): Promise<void>;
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
    settings(): { host: string; port: number; password: string };
    hasConnected(): boolean;
  };
  twitch?: {
    session(): { isAuthenticated: boolean; accessToken: string | null; userId: string | null };
  };
  cleanupHotkeyTimers?: () => void;
}

export const sessionServices: SessionServices = {};

export function registerSessionServices(part: Partial<SessionServices>): void {
  Object.assign(sessionServices, part);
}

export function resetSessionServicesForTests(): void {
  for (const key of Object.keys(sessionServices)) delete (sessionServices as Record<string, unknown>)[key];
}
