import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test/fake_platform";
import { connectSession, loadService } from "../test/load_service";

const USER = { id: "u1", login: "ada", display_name: "Ada", profile_image_url: "" };

/** A page start over the given web storage and credential entries, with the service stores' session steps wired. */
async function start(stored: Record<string, object>, secrets: Record<string, string> = {}) {
  vi.resetModules();
  localStorage.clear();
  for (const [key, state] of Object.entries(stored)) localStorage.setItem(key, JSON.stringify({ state, version: 0 }));
  const env = await loadService((p) => {
    for (const [k, v] of Object.entries(secrets)) p.secrets.set(k, v);
    p.answers.set("get_manual_controllers", () => []);
  });
  const steps = await import("./session_steps");
  const { sessionControllers, loadManualControllers, obsSession, twitchSession } = steps;
  Object.assign(env.sessionServices, { controllers: sessionControllers, loadManualControllers, obs: obsSession, twitch: twitchSession });
  return env;
}

const enabled = (...ids: string[]) => ({
  controllerOptions: ["gamepad", "hardware", "time", "audio", "lol"].map((id) => ({ id, enabled: ids.includes(id) })),
});
const SIGNED_IN = { isAuthenticated: true, user: USER, expiresAt: 1, scopes: [], eventSubEnabled: true };
const SECRETS = { twitch_access_token: "at-0", twitch_refresh_token: "rt-0", obs_websocket_password: "pw" };

let log: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

const backEnd = (env: Awaited<ReturnType<typeof start>>) =>
  env.platform.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:") && !/parameter_(manager|connection)|obs_connection_(status|config)|mox_/.test(c));

describe("the service stores in a VTube Studio session", () => {
  it("start the enabled controllers, OBS with the stored settings and EventSub with the stored session, and stop OBS and EventSub after", async () => {
    const env = await start(
      {
        "controller-settings": enabled("gamepad", "time", "lol"),
        "obs-websocket-storage": { config: { host: "obs.lan", port: 4460 }, hasConnectedBefore: true },
        "twitch-auth-storage": SIGNED_IN,
      },
      SECRETS,
    );
    await connectSession(env);
    await vi.waitFor(() => expect(env.platform.commands("start_twitch_eventsub")).toHaveLength(1));
    await flush();
    expect(env.platform.commands("start_obs_connection")).toEqual([{ host: "obs.lan", port: 4460, password: "pw" }]);
    expect(env.platform.commands("start_twitch_eventsub")).toEqual([{ accessToken: "at-0", userId: "u1" }]);
    expect(backEnd(env).filter((c) => /monitoring|_parameters$|manual/.test(c))).toEqual([
      "create_gamepad_parameters",
      "start_gamepad_monitoring_with_mox",
      "create_time_parameters",
      "start_time_monitoring_with_mox",
      "get_manual_controllers",
    ]);

    await env.svc.disconnect();
    expect(env.platform.commands("stop_obs_connection")).toHaveLength(1);
    expect(env.platform.commands("stop_twitch_eventsub")).toHaveLength(1);
    expect(backEnd(env).filter((c) => c.startsWith("stop_") && c.includes("monitoring"))).toEqual([]);

    // A second session finds the controllers running and brings OBS and EventSub up again.
    await env.svc.connect();
    env.FakeSocket.opened.at(-1)!.answer("AuthenticationResponse", { authenticated: true, reason: "ok" });
    await vi.waitFor(() => expect(env.platform.commands("start_twitch_eventsub")).toHaveLength(2));
    expect(env.platform.commands("create_gamepad_parameters")).toHaveLength(1);
    expect(env.platform.commands("start_obs_connection")).toHaveLength(2);
    expect(env.platform.commands("get_manual_controllers")).toHaveLength(2);
  });

  it("starts a controller only once the parameter relay listens, so none of its creation requests is lost", async () => {
    const env = await start({ "controller-settings": enabled("gamepad") });
    const listening: number[] = [];
    env.platform.answers.set("create_gamepad_parameters", () => void listening.push(env.platform.listenerCount("mox_parameter_request")));
    await connectSession(env);
    await vi.waitFor(() => expect(env.platform.commands("start_gamepad_monitoring_with_mox")).toHaveLength(1));
    expect(listening).toEqual([1]);
  });

  it("skips OBS without a host and EventSub without a user id, and goes on after a refused OBS start", async () => {
    const env = await start({
      "obs-websocket-storage": { config: { host: "", port: 4455 } },
      "twitch-auth-storage": { ...SIGNED_IN, user: null },
    }, { twitch_access_token: "at-0" });
    await connectSession(env);
    await vi.waitFor(() => expect(log).toHaveBeenCalledWith("[MOX] Dependent services initialization complete"));
    expect(log).toHaveBeenCalledWith("[MOX] OBS settings not configured, skipping auto-connect");
    expect(log).toHaveBeenCalledWith("[MOX] Twitch EventSub not authenticated, skipping");
    expect(backEnd(env).filter((c) => c.includes("obs") || c.includes("twitch"))).toEqual([]);
    await env.svc.disconnect();
    expect(log).toHaveBeenCalledWith("[MOX] OBS was never connected, skipping cleanup");
    expect(env.platform.commands("stop_twitch_eventsub")).toHaveLength(1);

    const refused = await start({ "twitch-auth-storage": SIGNED_IN }, SECRETS);
    refused.platform.answers.set("start_obs_connection", () => {
      throw "OBS client not connected";
    });
    await connectSession(refused);
    await vi.waitFor(() => expect(refused.platform.commands("start_twitch_eventsub")).toHaveLength(1));
    expect(refused.platform.commands("start_obs_connection")).toEqual([{ host: "localhost", port: 4455, password: "pw" }]);
    expect(errors).toHaveBeenCalledWith("[MOX] OBS WebSocket start failed:", "OBS client not connected");
  });

  it("the Twitch and OBS initialisers set up their listeners, and their cleanups remove them", async () => {
    const env = await start({});
    const { obsService } = await import("../services/obs_service");
    const { initializeTwitchAuth } = await import("./twitch_auth_store");
    const { initializeOBSWebSocket } = await import("./obs_websocket_store");
    const cleanups = [initializeTwitchAuth(), initializeOBSWebSocket()];
    await flush();
    expect(["twitch_auth_code", "twitch_auth_error"].map((e) => env.platform.listenerCount(e))).toEqual([1, 1]);
    expect(obsService.listenerCount("statusUpdate")).toBe(1);
    cleanups.forEach((c) => c());
    await flush();
    expect(["twitch_auth_code", "twitch_auth_error"].map((e) => env.platform.listenerCount(e))).toEqual([0, 0]);
    expect(obsService.listenerCount("statusUpdate")).toBe(0);
  });
});
