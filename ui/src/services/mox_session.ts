import { invoke } from "../platform";
import type { ParameterLink } from "./mox_parameter_service";
import { SESSION_SUBSCRIPTIONS } from "./mox_requests";
import type { OBSStart } from "./obs_service";
import { sessionSteps, type SessionServices } from "./session_services";

/** What the session start-up needs of the connection service. */
export interface SessionLink extends ParameterLink {
  subscribeEvent(eventName: string, config?: Record<string, unknown>): Promise<void>;
  requestCurrentModel(): void;
  requestModelList(): void;
  requestExpressionState(): void;
}

export const loadParameterRelay = () => import("./mox_parameter_service").then((m) => m.moxParameterService);
// Loaded once a session has OBS to start or stop: the service asks the back end for OBS's status as
// it loads, which a session without OBS has no need of.
const loadObsService = () => import("./obs_service").then((m) => m.obsService);

/** What `SessionRun.whileRunning` answers when the run ended first. */
export const RUN_ENDED = Symbol("run ended");

/**
 * One accepted session's start-up. Its clean-up ends it: no further start-up step begins, and the
 * clean-up waits for the steps still running, so nothing the session started outlives it. The one
 * step it does not wait for is OBS's start, which can hang in OBS's handshake for the back end's
 * whole time-out: the clean-up stops OBS once that start settles instead.
 */
export class SessionRun {
  private isEnded = false;
  private onEnd = new Set<() => void>();
  /** What this run's start-up started, for a clean-up that runs before the stores hear of it. */
  obsStarted = false;
  /** A start the run ended before it settled, for the clean-up to stop later. */
  obsStarting: OBSStart | null = null;
  eventSubStarted = false;
  private running = new Set<Promise<unknown>>();

  get ended(): boolean {
    return this.isEnded;
  }

  /** Ends the run at once: no further step begins, and the waits of `whileRunning` give up. */
  markEnded(): void {
    if (this.isEnded) return;
    this.isEnded = true;
    for (const wake of this.onEnd) wake();
    this.onEnd.clear();
  }

  /** `step`'s outcome, or RUN_ENDED as soon as the run ends, whichever comes first. */
  whileRunning<T>(step: Promise<T>): Promise<T | typeof RUN_ENDED> {
    if (this.isEnded) return Promise.resolve(RUN_ENDED);
    return new Promise((resolve, reject) => {
      const wake = () => resolve(RUN_ENDED);
      this.onEnd.add(wake);
      step.then(
        (value) => {
          this.onEnd.delete(wake);
          resolve(value);
        },
        (error) => {
          this.onEnd.delete(wake);
          reject(error);
        },
      );
    });
  }

  /** Keeps `step` for the clean-up to wait for. */
  track<T>(step: Promise<T>): Promise<T> {
    this.running.add(step);
    const settle = () => void this.running.delete(step);
    step.then(settle, settle);
    return step;
  }

  /** Ends the run and waits for the start-up steps still running. */
  async end(): Promise<void> {
    this.markEnded();
    while (this.running.size > 0) await Promise.allSettled([...this.running]);
  }
}

/** Starts the session's start-up; the returned run is what its clean-up ends. */
export function startSession(link: SessionLink): SessionRun {
  const run = new SessionRun();
  void run.track(initializeMOXConnection(link, run));
  return run;
}

/** Runs once per accepted session. */
export async function initializeMOXConnection(link: SessionLink, run = new SessionRun()): Promise<void> {
  console.log("MOX Service: Initializing MOX connection...");
  try {
    for (const [event, config] of SESSION_SUBSCRIPTIONS) {
      if (run.ended) return sessionEnded("subscriptions");
      await link.subscribeEvent(event, config);
    }
    if (run.ended) return sessionEnded("first requests");
    link.requestCurrentModel();
    link.requestModelList();
    link.requestExpressionState();
    console.log("Initial data requests sent - using event-driven updates from now on");
    const relay = run.track(initializeParameterRelay(link));
    void run.track(autoActivateMOXParameterControllers(relay, run));
    await initializeDependentServices(link, relay, run);
    console.log("MOX Service: Connection initialization completed");
  } catch (error) {
    console.error("MOX Service: Connection initialization failed:", error);
  }
}

const sessionEnded = (step: string) => console.log(`[MOX] Session ended during start-up, skipping ${step}`);

/** Starts the parameter relay; settles once it listens or has failed (the failure is logged). */
export async function initializeParameterRelay(link: ParameterLink): Promise<void> {
  try {
    await (await loadParameterRelay()).initialize(link);
    console.log("[MOX] MOX parameters initialized");
  } catch (error) {
    console.error("[MOX] MOX parameters failed:", error);
  }
}

/**
 * A controller's start has the back end create its parameters at once, so it waits for `relay`:
 * creation requests sent before the relay listens would be lost.
 */
export async function autoActivateMOXParameterControllers(
  relay: Promise<void> = Promise.resolve(),
  run = new SessionRun(),
): Promise<void> {
  console.log("MOX Service: Auto-activating MOX parameter controllers...");
  try {
    await relay;
    const steps = sessionSteps();
    for (const controller of await steps.controllers()) {
      if (run.ended) return sessionEnded(`the ${controller.kind} controller`);
      if (!controller.isEnabled() || controller.isMonitoring()) continue;
      console.log(`MOX Service: Auto-activating ${controller.kind} controller`);
      try {
        await controller.startMonitoring();
      } catch (error) {
        console.error(`MOX Service: Failed to auto-activate ${controller.kind}:`, error);
      }
    }
    if (run.ended) return sessionEnded("the manual controllers");
    try {
      await steps.loadManualControllers();
      console.log("MOX Service: Manual controllers loaded");
    } catch (error) {
      console.error("MOX Service: Manual controllers failed:", error);
    }
    console.log("MOX Service: Auto-activation completed");
  } catch (error) {
    console.error("MOX Service: Error during auto-activation:", error);
  }
}

export async function initializeDependentServices(
  link: ParameterLink,
  relay?: Promise<void>,
  run = new SessionRun(),
): Promise<void> {
  console.log("[MOX] Initializing dependent services...");
  await (relay ?? initializeParameterRelay(link));
  const steps = sessionSteps();

  if (run.ended) return sessionEnded("the dependent services");
  try {
    steps.initializeModelControlStore();
    console.log("[MOX] Model control store initialized");
  } catch (error) {
    console.error("[MOX] Model control store init failed:", error);
  }

  if (run.ended) return sessionEnded("the graphs");
  try {
    await steps.activateGraph();
    console.log("[MOX] Graph processor activated");
  } catch (error) {
    console.error("[MOX] Graph activation failed:", error);
  }

  if (run.ended) return sessionEnded("OBS");
  try {
    const { host, port, password } = await steps.obs.settings();
    if (run.ended) return sessionEnded("OBS");
    if (host && port > 0) {
      const obs = await loadObsService();
      if (run.ended) return sessionEnded("OBS");
      console.log("[MOX] Starting OBS WebSocket connection...");
      const start = obs.start({ host, port, password });
      if ((await run.whileRunning(start)) === RUN_ENDED) {
        run.obsStarting = start;
      } else {
        run.obsStarted = true;
        console.log("[MOX] OBS WebSocket started");
      }
    } else {
      console.log("[MOX] OBS settings not configured, skipping auto-connect");
    }
  } catch (error) {
    console.error("[MOX] OBS WebSocket start failed:", error);
  }

  if (run.ended) return sessionEnded("Twitch EventSub");
  try {
    const session = await steps.twitch.session();
    if (run.ended) return sessionEnded("Twitch EventSub");
    if (session.isAuthenticated && session.accessToken && session.userId) {
      console.log("[MOX] Starting Twitch EventSub connection...");
      await invoke("start_twitch_eventsub", { accessToken: session.accessToken, userId: session.userId });
      run.eventSubStarted = true;
      console.log("[MOX] Twitch EventSub started");
    } else {
      console.log("[MOX] Twitch EventSub not authenticated, skipping");
    }
  } catch (error) {
    console.error("[MOX] Twitch EventSub start failed:", error);
  }
  console.log("[MOX] Dependent services initialization complete");
}

export async function cleanupDependentServices(run?: SessionRun | null): Promise<void> {
  console.log("[MOX] Cleaning up dependent services...");
  await run?.end();
  const steps = sessionSteps();
  try {
    await steps.deactivateGraph();
    console.log("[MOX] Graph processor deactivated");
  } catch (error) {
    console.error("[MOX] Graph cleanup failed:", error);
  }
  try {
    (await loadParameterRelay()).cleanup();
    console.log("[MOX] MOX parameters cleaned up");
  } catch (error) {
    console.error("[MOX] Parameter cleanup failed:", error);
  }
  try {
    steps.cleanupModelControlStore();
    console.log("[MOX] Model control store cleaned up");
  } catch (error) {
    console.error("[MOX] Model cleanup failed:", error);
  }
  if (run?.obsStarting) {
    console.log("[MOX] OBS WebSocket still starting, stopping it once the start settles");
    void stopObsOnceSettled(run.obsStarting, steps);
  } else {
    await stopObs(() => Boolean(run?.obsStarted) || steps.obs.hasConnected());
  }
  try {
    const session = await steps.twitch.session();
    if (run?.eventSubStarted || (session.isAuthenticated && session.accessToken)) {
      console.log("[MOX] Stopping Twitch EventSub connection...");
      await invoke("stop_twitch_eventsub");
      console.log("[MOX] Twitch EventSub stopped");
    } else {
      console.log("[MOX] Twitch was not authenticated, skipping cleanup");
    }
  } catch (error) {
    console.error("[MOX] Twitch EventSub cleanup failed:", error);
  }
  console.log("[MOX] Dependent services cleanup complete");
}

async function stopObs(connected: () => boolean, request?: number): Promise<void> {
  try {
    if (connected()) {
      console.log("[MOX] Stopping OBS WebSocket connection...");
      await (await loadObsService()).stop(request);
      console.log("[MOX] OBS WebSocket stopped");
    } else {
      console.log("[MOX] OBS was never connected, skipping cleanup");
    }
  } catch (error) {
    console.error("[MOX] OBS WebSocket cleanup failed:", error);
  }
}

/** Stops OBS once a start that outlived its session settles, unless a connection was asked for since. */
async function stopObsOnceSettled(start: OBSStart, steps: SessionServices): Promise<void> {
  const started = await start.then(
    () => true,
    () => false,
  );
  if (!(await loadObsService()).isLatestRequest(start.request)) {
    console.log("[MOX] OBS was asked to connect again since, leaving its connection alone");
    return;
  }
  await stopObs(() => started || steps.obs.hasConnected(), start.request);
}
