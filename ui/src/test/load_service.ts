import type { SessionServices } from "../services/session_services";

/** Session steps that start and stop nothing; tests replace the ones they drive. */
export function idleSessionSteps(): SessionServices {
  return {
    controllers: async () => [],
    loadManualControllers: async () => {},
    activateGraph: async () => {},
    deactivateGraph: async () => {},
    initializeModelControlStore: () => {},
    cleanupModelControlStore: () => {},
    obs: { settings: () => ({ host: "", port: 0, password: null }), hasConnected: () => false },
    twitch: { session: () => ({ isAuthenticated: false, accessToken: null, userId: null }) },
    cleanupHotkeyTimers: () => {},
  };
}

/** Loads a fresh connection service over the fake door, its session wired with idle steps; call after vi.resetModules(). */
export async function loadService(prepare?: (platform: import("./fake_platform").FakePlatform) => void) {
  const fake = await import("./fake_platform");
  fake.platform.reset();
  fake.FakeSocket.reset();
  prepare?.(fake.platform);
  const { moxService } = await import("../services/mox_service");
  const { useMoxConnectionStore } = await import("../services/mox_connection_state");
  const sessionServices = idleSessionSteps();
  (await import("../services/session_services")).wireSession(sessionServices);
  return { svc: moxService, store: useMoxConnectionStore, platform: fake.platform, FakeSocket: fake.FakeSocket, sessionServices };
}

/** Connects `env`'s service for the first time and lets VTube Studio accept the session. */
export async function connectSession(env: Awaited<ReturnType<typeof loadService>>, url?: string) {
  const { flush } = await import("./fake_platform");
  await env.svc.connect(url);
  const s = env.FakeSocket.opened[env.FakeSocket.opened.length - 1];
  s.answer("AuthenticationTokenResponse", { authenticationToken: "granted-1" });
  await flush();
  s.answer("AuthenticationResponse", { authenticated: true, reason: "ok" });
  await flush(10);
  return s;
}
