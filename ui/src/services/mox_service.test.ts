import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test/fake_platform";
import { loadService } from "../test/load_service";

let env: Awaited<ReturnType<typeof loadService>>;
beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "debug").mockImplementation(() => {});
  env = await loadService();
});
afterEach(() => vi.useRealTimers());

const socket = (i = 0) => env.FakeSocket.opened[i];

async function connectFirstTime(url?: string) {
  await env.svc.connect(url);
  const s = socket(env.FakeSocket.opened.length - 1);
  s.answer("AuthenticationTokenResponse", { authenticationToken: "granted-1" });
  await flush();
  s.answer("AuthenticationResponse", { authenticated: true, reason: "ok" });
  await flush(10);
  return s;
}

describe("authentication", () => {
  it("asks for a token, keeps it only in the credential store and starts the session", async () => {
    const s = await connectFirstTime();
    const [tokenRequest, sessionRequest] = s.requests();
    expect(tokenRequest.messageType).toBe("AuthenticationTokenRequest");
    expect(tokenRequest).toMatchObject({ apiName: "VTubeStudioPublicAPI", apiVersion: "1.0" });
    expect(Object.keys(tokenRequest)).toEqual(["apiName", "apiVersion", "requestID", "messageType", "data"]);
    expect(tokenRequest.requestID).toMatch(/^Kelvane_\d+$/);
    expect(tokenRequest.data).toMatchObject({ pluginName: "Kelvane", pluginDeveloper: "Ossamere" });
    expect(sessionRequest).toMatchObject({
      messageType: "AuthenticationRequest",
      data: { pluginName: "Kelvane", pluginDeveloper: "Ossamere", authenticationToken: "granted-1" },
    });
    expect(env.platform.secrets.get("mox_authentication_token")).toBe("granted-1");
    expect(JSON.parse(localStorage.getItem("plugin_config.json")!)).toEqual({ mox_url: "ws://localhost:8001", port: "8001" });
    expect(localStorage.getItem("mox_was_connected")).toBe("true");
    for (let i = 0; i < localStorage.length; i++) {
      expect(localStorage.getItem(localStorage.key(i)!)).not.toContain("granted-1");
    }
    expect(env.store.getState()).toMatchObject({ isConnected: true, isConnecting: false, connectionError: null });
    expect(env.svc.isConnected).toBe(true);

    // The session start-up: eight subscriptions in order, then the three first requests.
    const subs = s.requests().filter((r) => r.messageType === "EventSubscriptionRequest");
    expect(subs.map((r) => r.data.eventName)).toEqual([
      "HotkeyTriggeredEvent",
      "ModelAnimationEvent",
      "ModelLoadedEvent",
      "ModelConfigChangedEvent",
      "ModelMovedEvent",
      "PostProcessingEvent",
      "ItemEvent",
      "TrackingStatusChangedEvent",
    ]);
    expect(subs[0].requestID).toMatch(/^EventSub_HotkeyTriggeredEvent_\d+$/);
    expect(subs[6].data.config).toEqual({ itemInstanceIDs: [], itemFileNames: [] });
    expect(s.types()).toEqual(expect.arrayContaining(["CurrentModelRequest", "AvailableModelsRequest", "ExpressionStateRequest"]));
    await vi.waitFor(() => expect(env.platform.commands("initialize_parameter_manager")).toHaveLength(1));
    // The back end hears the connection state as soon as the relay runs.
    await vi.waitFor(() => expect(env.platform.commands("set_parameter_connection_status")).toEqual([{ connected: true }]));
  });

  it("sends the icon as a 128 x 128 PNG without a data-URL prefix", async () => {
    await env.svc.connect();
    const icon = String(socket().requests()[0].data.pluginIcon);
    expect(icon.startsWith("data:")).toBe(false);
    const bytes = Uint8Array.from(atob(icon), (c) => c.charCodeAt(0));
    const view = new DataView(bytes.buffer);
    expect(String.fromCharCode(...bytes.slice(1, 4))).toBe("PNG");
    expect([view.getUint32(16), view.getUint32(20), bytes[24], bytes[25]]).toEqual([128, 128, 8, 6]);
  });

  it("presents a stored token only to the address it was granted for", async () => {
    localStorage.setItem("plugin_config.json", JSON.stringify({ mox_url: "ws://localhost:8001", port: "8001" }));
    vi.resetModules();
    env = await loadService((p) => p.secrets.set("mox_authentication_token", "stored"));
    localStorage.setItem("mox_was_connected", "true");
    await expect(env.svc.shouldAutoConnect()).resolves.toBe(true);

    await env.svc.connect();
    expect(socket().requests()[0]).toMatchObject({ messageType: "AuthenticationRequest", data: { authenticationToken: "stored" } });
    await env.svc.disconnect();

    await env.svc.connect(" 10.0.0.7:8001 ");
    const other = socket(1);
    expect(other.url).toBe("ws://10.0.0.7:8001");
    expect(other.types()).toEqual(["AuthenticationTokenRequest"]);
    expect(other.sent.join("")).not.toContain("stored");
  });

  it("moves a token left in web storage by an earlier version into the credential store", async () => {
    localStorage.setItem("plugin_config.json", JSON.stringify({ port: "9000", authenticationToken: "old" }));
    vi.resetModules();
    env = await loadService();
    await env.svc.shouldAutoConnect();
    expect(env.platform.secrets.get("mox_authentication_token")).toBe("old");
    expect(JSON.parse(localStorage.getItem("plugin_config.json")!)).toEqual({ port: "9000" });
    expect(env.svc.getMoxUrl()).toBe("ws://localhost:9000");
    await env.svc.connect();
    expect(socket().requests()[0]).toMatchObject({ messageType: "AuthenticationRequest", data: { authenticationToken: "old" } });
  });

  it("keeps a moved token in web storage until the credential store accepts it", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const record = JSON.stringify({ mox_url: "ws://localhost:8001", port: "8001", authenticationToken: "old" });
    localStorage.setItem("plugin_config.json", record);
    vi.resetModules();
    env = await loadService((p) =>
      p.answers.set("plugin:credentials|save", () => {
        throw "The keyring is locked";
      }),
    );
    await env.svc.shouldAutoConnect();
    expect(localStorage.getItem("plugin_config.json")).toBe(record);
    await env.svc.connect();
    expect(socket().requests()[0]).toMatchObject({ messageType: "AuthenticationRequest", data: { authenticationToken: "old" } });

    vi.resetModules();
    env = await loadService();
    await env.svc.shouldAutoConnect();
    expect(env.platform.secrets.get("mox_authentication_token")).toBe("old");
    expect(JSON.parse(localStorage.getItem("plugin_config.json")!)).toEqual({ mox_url: "ws://localhost:8001", port: "8001" });
  });

  it("keeps one token per address, the local machine's names being one address", async () => {
    const presented = async (address: string, grant?: string) => {
      await env.svc.connect(address);
      const s = socket(env.FakeSocket.opened.length - 1);
      if (grant) s.answer("AuthenticationTokenResponse", { authenticationToken: grant });
      s.answer("AuthenticationResponse", { authenticated: true });
      await flush(10);
      await env.svc.disconnect();
      return s.requests().filter((r) => r.messageType.startsWith("Authentication")).map((r) => r.data.authenticationToken ?? "asked");
    };
    expect(await presented("localhost:8001", "local")).toEqual(["asked", "local"]);
    expect(await presented("127.0.0.1:8001")).toEqual(["local"]);
    expect(await presented("ws://[::1]:8001")).toEqual(["local"]);
    expect(await presented("10.0.0.7:8001", "remote")).toEqual(["asked", "remote"]);
    expect(await presented("localhost:8001")).toEqual(["local"]);

    // After a restart both are still known, read from the credential store.
    const secrets = new Map(env.platform.secrets);
    vi.resetModules();
    env = await loadService((p) => secrets.forEach((v, k) => p.secrets.set(k, v)));
    expect(await presented("10.0.0.7:8001")).toEqual(["remote"]);
    expect(await presented("127.0.0.1:8001")).toEqual(["local"]);
  });

  it("ends the attempt with an error when the user denies the token", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await env.svc.connect();
    const s = socket();
    s.answer("APIError", { errorID: 50, message: "User has denied API access for your plugin." }, s.requests()[0].requestID);
    await flush();
    expect(s.closed).toBe(true);
    expect(env.store.getState()).toMatchObject({
      isConnected: false,
      isConnecting: false,
      connectionError: "Authentication failed: User has denied API access for your plugin.",
    });
    expect(env.svc.ws).toBeNull();
  });

  it("asks for a new token after one refused session and gives up after the second", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("plugin_config.json", JSON.stringify({ mox_url: "ws://localhost:8001", port: "8001" }));
    vi.resetModules();
    env = await loadService((p) => p.secrets.set("mox_authentication_token", "stale"));
    await env.svc.connect();
    const s = socket();
    s.answer("AuthenticationResponse", { authenticated: false, reason: "Token invalid" });
    expect(s.types()).toEqual(["AuthenticationRequest", "AuthenticationTokenRequest"]);
    s.answer("AuthenticationTokenResponse", { authenticationToken: "fresh" });
    s.answer("AuthenticationResponse", { authenticated: false, reason: "Token invalid" });
    await flush();
    expect(s.types()).toEqual(["AuthenticationRequest", "AuthenticationTokenRequest", "AuthenticationRequest"]);
    expect(s.closed).toBe(true);
    expect(env.store.getState().connectionError).toBe("Authentication failed: Token invalid");
  });
});

describe("connection attempts", () => {
  it("reports a refused open with its error text", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    env.FakeSocket.manual = true;
    const attempt = env.svc.connect();
    await flush();
    env.FakeSocket.pending[0].reject("Connection refused (os error 111)");
    await attempt;
    expect(env.store.getState()).toMatchObject({ isConnecting: false, connectionError: "Failed to connect: Connection refused (os error 111)" });
  });

  it("times out after 5 s, closes a socket that opens later, and allows one attempt at a time", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.useFakeTimers();
    env.FakeSocket.manual = true;
    const first = env.svc.connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(env.store.getState().isConnecting).toBe(true);
    await env.svc.connect(); // while the first is opening
    expect(env.FakeSocket.pending).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(4999);
    expect(env.store.getState().connectionError).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(env.store.getState()).toMatchObject({
      isConnecting: false,
      connectionError: "Connection timeout - Could not connect to VTube Studio within 5 seconds",
    });
    const late = env.FakeSocket.open();
    await first;
    await vi.advanceTimersByTimeAsync(0);
    expect(late.closed).toBe(true);
    expect(late.sent).toEqual([]);
    expect(env.svc.ws).toBeNull();
  });

  it("closes a socket that opens after the user cancelled the attempt", async () => {
    env.FakeSocket.manual = true;
    const attempt = env.svc.connect();
    await flush();
    await env.svc.disconnect();
    const late = env.FakeSocket.open();
    await attempt;
    await flush();
    expect(late.closed).toBe(true);
    expect(env.store.getState().isConnected).toBe(false);
  });

  it("a lost connection leaves the store disconnected without an error, and its clean-up ends before the next session", async () => {
    let release!: () => void;
    env.sessionServices.deactivateGraph = () => new Promise<void>((r) => (release = r));
    const s = await connectFirstTime();
    const listener = vi.fn();
    env.svc.on("hotkeyTriggered", listener);
    s.deliver({ type: "Ping", data: [] });
    expect(env.store.getState().isConnected).toBe(true);
    s.deliver({ type: "Close", data: null });
    expect(env.store.getState()).toMatchObject({ isConnected: false, isConnecting: false, connectionError: null });
    expect(localStorage.getItem("mox_was_connected")).toBe("false");

    const next = env.svc.connect();
    await flush();
    expect(env.FakeSocket.opened).toHaveLength(1); // still waiting for the old clean-up
    release();
    await next;
    expect(env.FakeSocket.opened).toHaveLength(2);
  });

  it.each(["lost", "ended by the user"])("a listener registered once hears the next session after a connection %s", async (how) => {
    const s = await connectFirstTime();
    const listener = vi.fn();
    env.svc.on("hotkeyTriggered", listener);
    if (how === "lost") s.deliver({ type: "Close", data: null });
    else await env.svc.disconnect();
    await env.svc.connect();
    const next = socket(1);
    next.answer("AuthenticationResponse", { authenticated: true });
    await flush(10);
    next.answer("HotkeyTriggeredEvent", { hotkeyID: "h" });
    expect(listener).toHaveBeenCalledWith({ hotkeyID: "h" });
  });

  it.each(["lost", "ended by the user"])(
    "a session %s during its own start-up leaves nothing of it running",
    async (how) => {
      const lines: string[] = [];
      vi.spyOn(console, "log").mockImplementation((...a: unknown[]) => void lines.push(a.map(String).join(" ")));
      const gate = <T = void>() => {
        let open!: (v: T) => void;
        return { promise: new Promise<T>((r) => (open = r)), open };
      };
      const graph = gate();
      const obs = gate();
      const started: string[] = [];
      env.sessionServices.activateGraph = async () => {
        await graph.promise;
        started.push("graph");
      };
      env.sessionServices.deactivateGraph = async () => void started.push("graph stopped");
      env.sessionServices.obs = { settings: () => ({ host: "127.0.0.1", port: 4455, password: null }), hasConnected: () => false };
      env.sessionServices.twitch = { session: () => ({ isAuthenticated: true, accessToken: "t", userId: "u" }) };
      const controller = (kind: "gamepad" | "time") => ({
        kind,
        isEnabled: () => true,
        isMonitoring: () => false,
        startMonitoring: async () => void started.push(kind),
      });
      env.sessionServices.controllers = async () => {
        await graph.promise;
        return [controller("gamepad"), controller("time")];
      };
      env.platform.answers.set("start_obs_connection", () => obs.promise.then(() => void started.push("obs")));
      env.platform.answers.set("stop_obs_connection", () => void started.push("obs stopped"));

      const s = await connectFirstTime();
      graph.open();
      await vi.waitFor(() => expect(env.platform.commands("start_obs_connection")).toHaveLength(1));
      // The session ends while OBS's handshake is still running: its clean-up does not wait for the
      // handshake, and stops OBS once the start has settled.
      const ended = how === "lost" ? (s.deliver({ type: "Close", data: null }), Promise.resolve()) : env.svc.disconnect();
      await ended;
      await vi.waitFor(() => expect(lines).toContain("[MOX] Dependent services cleanup complete"));
      expect(started).toEqual(["graph", "gamepad", "time", "graph stopped"]);
      obs.open();
      await vi.waitFor(() => expect(started).toContain("obs stopped"));
      expect(started).toEqual(["graph", "gamepad", "time", "graph stopped", "obs", "obs stopped"]);
      expect(env.platform.commands("start_twitch_eventsub")).toEqual([]);
      expect(lines).not.toContain("[MOX] OBS was never connected, skipping cleanup");
      expect(lines).toContain("[MOX] OBS WebSocket still starting, stopping it once the start settles");
    },
  );

  describe("switched off while OBS's handshake hangs", () => {
    /** A start_obs_connection answer for each call, settled by the test. */
    function heldObsStarts() {
      const held: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
      env.platform.answers.set("start_obs_connection", () => new Promise<void>((resolve, reject) => void held.push({ resolve, reject })));
      return held;
    }
    const stops = () => env.platform.commands("stop_obs_connection").length;
    let lines: string[];
    beforeEach(() => {
      lines = [];
      vi.spyOn(console, "log").mockImplementation((...a: unknown[]) => void lines.push(a.map(String).join(" ")));
      vi.spyOn(console, "error").mockImplementation(() => {});
      env.sessionServices.obs = { settings: () => ({ host: "127.0.0.1", port: 4455, password: null }), hasConnected: () => false };
    });

    it.each([
      ["succeeds", true, 1],
      ["fails", false, 0],
    ])("shows the disconnection at once, and stops OBS when a start that then %s settles", async (_, succeeds, stopped) => {
      const held = heldObsStarts();
      await connectFirstTime();
      await vi.waitFor(() => expect(held).toHaveLength(1));
      // The switch's whole disconnect ends while OBS has not answered.
      await env.svc.disconnect();
      expect(env.store.getState()).toMatchObject({ isConnected: false, isConnecting: false });
      expect(socket().closed).toBe(true);
      expect(lines).toContain("[MOX] Dependent services cleanup complete");
      expect(stops()).toBe(0);
      if (succeeds) held[0].resolve();
      else held[0].reject("Connection(\"timed out waiting for OBS to identify the connection\")");
      await vi.waitFor(() => expect(lines.some((l) => /Stopping OBS|never connected/.test(l))).toBe(true));
      await flush(10);
      expect(stops()).toBe(stopped);
    });

    it.each(["a new session", "the OBS panel"])("leaves alone an OBS connection that %s asked for meanwhile", async (who) => {
      const held = heldObsStarts();
      await connectFirstTime();
      await vi.waitFor(() => expect(held).toHaveLength(1));
      await env.svc.disconnect();
      if (who === "a new session") {
        await env.svc.connect();
        socket(1).answer("AuthenticationResponse", { authenticated: true });
        await vi.waitFor(() => expect(held).toHaveLength(2));
        expect(env.store.getState().isConnected).toBe(true);
      } else {
        const { obsService } = await import("./obs_service");
        await obsService.connect({ host: "127.0.0.1", port: 4455, password: null });
      }
      // The stale start settles only now: the back end ran it before the newer connection.
      held[0].resolve();
      await vi.waitFor(() => expect(lines).toContain("[MOX] OBS was asked to connect again since, leaving its connection alone"));
      await flush(10);
      expect(stops()).toBe(0);
      if (who !== "a new session") return;
      // The new session's own clean-up still stops its OBS.
      held[1].resolve();
      await vi.waitFor(() => expect(lines.filter((l) => l === "[MOX] OBS WebSocket started")).toHaveLength(1));
      await env.svc.disconnect();
      expect(stops()).toBe(1);
    });
  });

  it("starts no controller of a session that ended before their activation got to them", async () => {
    let list!: () => void;
    const listed = new Promise<void>((r) => (list = r));
    const started: string[] = [];
    env.sessionServices.controllers = async () => {
      await listed;
      return [{ kind: "gamepad", isEnabled: () => true, isMonitoring: () => false, startMonitoring: async () => void started.push("gamepad") }];
    };
    env.sessionServices.loadManualControllers = async () => void started.push("manual");
    const s = await connectFirstTime();
    s.deliver({ type: "Close", data: null });
    list();
    await flush(10);
    await env.svc.connect();
    expect(started).toEqual([]);
  });

  it("a session on a page that wired no session steps fails loudly instead of skipping them", async () => {
    vi.resetModules();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const fresh = await import("./mox_service");
    env = { ...env, svc: fresh.moxService };
    await connectFirstTime();
    await vi.waitFor(() =>
      expect(errors).toHaveBeenCalledWith("MOX Service: Connection initialization failed:", new Error("The session's steps are not wired")),
    );
  });

  it("disconnect unsubscribes seven events and closes the socket", async () => {
    const s = await connectFirstTime();
    const before = s.sent.length;
    await env.svc.disconnect();
    const unsubs = s.requests().slice(before);
    expect(unsubs.map((r) => r.data.eventName)).toEqual([
      "HotkeyTriggeredEvent",
      "ModelAnimationEvent",
      "ModelLoadedEvent",
      "ModelConfigChangedEvent",
      "ModelMovedEvent",
      "PostProcessingEvent",
      "TrackingStatusChangedEvent",
    ]);
    expect(unsubs.every((r) => r.data.subscribe === false && r.requestID.startsWith(`EventUnsub_${r.data.eventName}_`))).toBe(true);
    expect(s.closed).toBe(true);
    expect(localStorage.getItem("mox_was_connected")).toBe("false");
  });

  it("disconnect while nothing is connected still records the session as ended", async () => {
    localStorage.setItem("mox_was_connected", "true");
    await env.svc.disconnect();
    expect(localStorage.getItem("mox_was_connected")).toBe("false");
    expect(env.store.getState().isConnected).toBe(false);
  });
});

describe("the dispatcher", () => {
  it("follows model loads, model lists and hotkeys", async () => {
    const s = await connectFirstTime();
    const loaded = vi.fn();
    env.svc.on("modelLoaded", loaded);
    const start = s.sent.length;
    const since = () => s.requests().slice(start);

    s.answer("AvailableModelsResponse", { availableModels: [{ modelName: "A", modelID: "a" }] });
    expect(env.store.getState().models).toEqual([{ modelName: "A", modelID: "a" }]);
    expect(since()).toEqual([]); // no model id yet: no hotkey request

    s.answer("ModelLoadedEvent", { modelLoaded: false, modelName: "A", modelID: "a" });
    expect(since()).toEqual([]);
    expect(loaded).not.toHaveBeenCalled();

    s.answer("ModelLoadedEvent", { modelLoaded: true, modelName: "A", modelID: "a" });
    expect(loaded).toHaveBeenCalledWith({ modelLoaded: true, modelName: "A", modelId: "a" });
    expect(since().map((r) => r.messageType)).toEqual(["CurrentModelRequest", "ExpressionStateRequest"]);

    s.answer("CurrentModelResponse", { modelName: "A", modelID: "a" });
    expect(env.store.getState()).toMatchObject({ modelName: "A", modelId: "a" });
    expect(since().at(-1)).toMatchObject({ messageType: "HotkeysInCurrentModelRequest", data: { modelID: "a" } });
  });

  it("asks for the hotkeys once at start-up and never repeats a request id within a connection", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1000);
    const s = await connectFirstTime();
    s.answer("CurrentModelResponse", { modelName: "A", modelID: "a" });
    s.answer("AvailableModelsResponse", { availableModels: [{ modelName: "A", modelID: "a" }] });
    s.answer("ExpressionStateResponse", { expressions: [] });
    s.answer("HotkeysInCurrentModelResponse", { modelID: "a", availableHotkeys: [] });
    const ids = s.requests().map((r) => r.requestID);
    expect(new Set(ids).size).toBe(ids.length);
    expect(s.types().filter((t) => t === "HotkeysInCurrentModelRequest")).toHaveLength(1);

    // A later model list, with no hotkey request waiting, asks again.
    s.answer("AvailableModelsResponse", { availableModels: [] });
    expect(s.types().filter((t) => t === "HotkeysInCurrentModelRequest")).toHaveLength(2);
  });

  it("handles error answers by request id and survives garbage", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const s = await connectFirstTime();
    const failed = vi.fn();
    env.svc.on("modelLoadFailed", failed);
    s.answer("APIError", { errorID: 401, message: "Cannot delete parameter because no custom parameter with this name exists." }, "DeleteCustomParam_1");
    expect(error).not.toHaveBeenCalled();
    s.answer("APIError", { errorID: 152, message: "Model ID not found." }, "ModelLoad_1");
    expect(failed).toHaveBeenCalledWith("Model ID not found.");
    expect(error).toHaveBeenCalledWith("API Error:", "Model ID not found.");
    s.deliver({ type: "Text", data: "{not json" });
    expect(error).toHaveBeenCalledWith("Error parsing WebSocket message:", expect.anything());
    expect(env.store.getState().isConnected).toBe(true);
  });

  it("names the refused post-processing update by its request id", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const s = await connectFirstTime();
    const refused = vi.fn();
    env.svc.on("postProcessingRefused", refused);
    const id = env.svc.updatePostProcessing({ postProcessingOn: true });
    expect(s.requests().at(-1)).toMatchObject({ messageType: "PostProcessingUpdateRequest", requestID: id });
    s.answer("APIError", { errorID: 1200, message: "Cannot update post-processing when windows are open." }, id!);
    s.answer("APIError", { errorID: 152, message: "Model ID not found." }, "ModelLoad_1");
    expect(refused.mock.calls).toEqual([[{ requestID: id, errorID: 1200, message: "Cannot update post-processing when windows are open." }]]);
  });

  it("emits tracking changes only for a complete payload", async () => {
    const s = await connectFirstTime();
    const seen = vi.fn();
    env.svc.on("trackingStatusChanged", seen);
    s.answer("TrackingStatusChangedEvent", { faceFound: true, leftHandFound: false });
    s.answer("TrackingStatusChangedEvent", { faceFound: true, leftHandFound: false, rightHandFound: true });
    expect(seen.mock.calls).toEqual([[{ faceFound: true, leftHandFound: false, rightHandFound: true }]]);
  });
});

describe("parameter monitoring relay", () => {
  it("asks for each value in order with ids within the API's limit, and forwards answers", async () => {
    const s = await connectFirstTime();
    const start = s.sent.length;
    const long = "P".repeat(80);
    await env.svc.handleParameterValueBatchRequest({ request_id: "batch_1", parameter_names: ["A", "B", long] });
    const asked = s.requests().slice(start);
    expect(asked.map((r) => [r.messageType, r.data.name])).toEqual([
      ["ParameterValueRequest", "A"],
      ["ParameterValueRequest", "B"],
      ["ParameterValueRequest", long],
    ]);
    expect(asked[0].requestID).toBe("batch_1_A");
    expect(asked[2].requestID.length).toBeLessThanOrEqual(64);

    s.answer("ParameterValueResponse", { name: "A", value: 0, min: -5, max: 0, defaultValue: 0 });
    s.answer("ParameterValueResponse", { name: "B", value: 0.5 });
    await flush();
    expect(env.platform.commands("handle_mox_parameter_response")).toEqual([
      { parameterName: "A", value: 0, min: -5, max: 0, defaultValue: 0 },
      { parameterName: "B", value: 0.5, min: 0, max: 1, defaultValue: 0 },
    ]);
  });

  it("warns and sends nothing while not connected", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await env.svc.handleParameterValueBatchRequest({ request_id: "b", parameter_names: ["A"] });
    expect(warn).toHaveBeenCalledWith("[MOX] Cannot request parameter values: not connected");
  });
});
