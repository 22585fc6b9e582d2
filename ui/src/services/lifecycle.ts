import { moxService } from "./mox_service";

// The page's start-up and clean-up around one mount of the root component; the root hands in the
// stores' steps.

export type CleanupFn = () => void | Promise<void>;
export type ServiceInitializer = () => CleanupFn | undefined | void;

export interface LifecycleLink {
  shouldAutoConnect(): Promise<boolean>;
  connect(url?: string): Promise<void>;
  disconnect(): Promise<void>;
}

export interface LifecycleServices {
  updateActualTheme: () => void;
  initializeTwitchAuth?: ServiceInitializer;
  initializeOBSWebSocket?: ServiceInitializer;
  cleanupHotkeyTimers?: () => void;
  link?: LifecycleLink;
}

// The last clean-up of any instance: a new start waits for it, so an old session's late
// stop calls cannot undo what the new one starts.
let pendingCleanup: Promise<void> = Promise.resolve();

export class Lifecycle {
  isInitialized = false;
  cleanupFunctions: CleanupFn[] = [];
  private running: Promise<void> | null = null;

  constructor(private readonly services: () => LifecycleServices) {}

  isReady(): boolean {
    return this.isInitialized;
  }

  init(): Promise<void> {
    this.running = this.run();
    return this.running;
  }

  private async run(): Promise<void> {
    await pendingCleanup;
    const s = this.services();
    console.log("[Lifecycle] Starting app initialization...");
    try {
      s.updateActualTheme();
      console.log("[Lifecycle] Theme initialized");
    } catch (error) {
      console.error("[Lifecycle] Theme init failed:", error);
    }

    try {
      this.startService("Twitch sign-in", s.initializeTwitchAuth);
      this.startService("OBS", s.initializeOBSWebSocket);
      console.log("[Lifecycle] External services (Twitch, OBS) initialized");
    } catch (error) {
      console.error("[Lifecycle] External services failed:", error);
    }

    const link = s.link ?? moxService;
    try {
      if (await link.shouldAutoConnect()) {
        // connect settles when the attempt has started or failed; success is the service's to report.
        await link.connect();
        console.log("[Lifecycle] MOX service auto-connect started");
      } else {
        console.log("[Lifecycle] MOX service ready (auto-connect disabled)");
      }
    } catch (error) {
      console.error("[Lifecycle] MOX connection failed:", error);
    }

    this.isInitialized = true;
    console.log("[Lifecycle] App initialization complete");
  }

  private startService(name: string, initializer: ServiceInitializer | undefined): void {
    if (!initializer) {
      console.log(`[Lifecycle] ${name} not available, skipping`);
      return;
    }
    const cleanup = initializer();
    if (typeof cleanup === "function") this.cleanupFunctions.push(cleanup);
  }

  cleanup(): Promise<void> {
    const run = this.runCleanup();
    pendingCleanup = run;
    return run;
  }

  private async runCleanup(): Promise<void> {
    // A start still under way would otherwise connect after the disconnect below.
    await this.running?.catch(() => {});
    const s = this.services();
    console.log("[Lifecycle] Starting app cleanup...");
    try {
      await (s.link ?? moxService).disconnect();
      console.log("[Lifecycle] MOX service disconnected");
    } catch (error) {
      console.error("[Lifecycle] MOX cleanup failed:", error);
    }
    try {
      if (s.cleanupHotkeyTimers) {
        s.cleanupHotkeyTimers();
        console.log("[Lifecycle] Hotkey timers cleaned up");
      } else {
        console.log("[Lifecycle] Hotkey timers not available, skipping");
      }
    } catch (error) {
      console.error("[Lifecycle] Hotkey timer cleanup failed:", error);
    }
    for (const fn of this.cleanupFunctions) {
      try {
        await fn();
      } catch (error) {
        console.error("[Lifecycle] External service cleanup failed:", error);
      }
    }
    this.cleanupFunctions = [];
    this.isInitialized = false;
    console.log("[Lifecycle] App cleanup complete");
  }
}
