import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, platform } from "../test/fake_platform";
import { MEMBER_NAMES } from "../test/member_names";

const STATUS = { is_connected: true, is_connecting: false, last_error: null, obs_version: "29.1.3", websocket_version: "5.1.0" };
const SCENES = [{ name: "Main", uuid: "s1", is_group: false, is_current: true }];
const SOURCES = [{ name: "Cam", uuid: "c1", kind: "input", type_id: "v4l2_input", unversioned_type_id: "v4l2_input" }];

/** Loads the service and store afresh, as the page's script start does. */
async function load(stored?: object, secrets: Record<string, string> = {}, prepare?: () => void) {
  vi.resetModules();
  localStorage.clear();
  platform.reset();
  if (stored) localStorage.setItem("obs-websocket-storage", JSON.stringify({ state: stored, version: 0 }));
  for (const [k, v] of Object.entries(secrets)) platform.secrets.set(k, v);
  platform.answers.set("get_obs_connection_status", () => ({ ...STATUS, is_connected: false, obs_version: null, websocket_version: null }));
  platform.answers.set("get_obs_connection_config", () => ({ host: "localhost", port: 4455, password: null }));
  platform.answers.set("get_obs_scenes", () => SCENES);
  platform.answers.set("get_obs_sources", () => SOURCES);
  prepare?.();
  const service = await import("../services/obs_service");
  const mod = await import("./obs_websocket_store");
  await mod.obsSecrets.loaded;
  await flush();
  return { ...mod, svc: service.obsService, state: () => mod.useOBSWebSocketStore.getState() };
}

const stored = () => JSON.parse(localStorage.getItem("obs-websocket-storage") ?? "null")?.state;
let log: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe("OBS service", () => {
  it("registers the three back-end listeners once and reads status and settings at script load", async () => {
    const { svc } = await load();
    expect(["obs-status-update", "obs-event", "obs-graph-event"].map((e) => platform.listenerCount(e))).toEqual([1, 1, 1]);
    await svc.setupEventListeners();
    expect(platform.listenerCount("obs-status-update")).toBe(1);
    expect(platform.commands("get_obs_connection_status")).toHaveLength(1);
    expect(svc.config).toEqual({ host: "localhost", port: 4455, password: null });
    expect(svc.getMaxListeners()).toBe(15);
    expect(log).toHaveBeenCalledWith("[OBSService] Initialized successfully");
  });

  it.each([
    ["connected", { ...STATUS }, ["connected", "statusUpdate"], true],
    ["connecting", { ...STATUS, is_connected: false, is_connecting: true }, ["statusUpdate"], false],
    ["failed", { ...STATUS, is_connected: false, last_error: "Connection refused" }, ["disconnected", "error", "statusUpdate"], false],
  ])("turns a %s status into its page events", async (_, status, events, fetches) => {
    const { svc } = await load();
    vi.useFakeTimers();
    const seen: string[] = [];
    for (const name of ["connected", "disconnected", "error", "statusUpdate"]) svc.on(name, () => seen.push(name));
    platform.emit("obs-status-update", status);
    expect(seen).toEqual(events);
    expect([svc.isConnected, svc.isConnecting, svc.status]).toEqual([status.is_connected, status.is_connecting, status]);
    await vi.advanceTimersByTimeAsync(199);
    expect(platform.commands("get_obs_scenes")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(platform.commands("get_obs_scenes")).toHaveLength(fetches ? 1 : 0);
    expect(platform.commands("get_obs_sources")).toHaveLength(fetches ? 1 : 0);
    if (fetches) expect([svc.scenes, svc.sources]).toEqual([SCENES, SOURCES]);
  });

  it("re-emits OBS events by type, names a missing scene Unknown, and fetches scenes after a scene change", async () => {
    const { svc } = await load();
    vi.useFakeTimers();
    const seen: Array<[string, unknown]> = [];
    for (const name of ["sceneChanged", "streamStateChanged", "mediaInputActionTriggered", "obsEvent", "graphEvent"]) {
      svc.on(name, (record: unknown) => seen.push([name, record]));
    }
    const records = [
      { type: "StreamStateChanged", scene_name: "Main" },
      { type: "MediaInputActionTriggered" },
      { type: "VendorEvent", sceneName: "Side" },
      { type: "SceneChanged", scene_name: "Main" },
    ];
    for (const r of records) platform.emit("obs-event", r);
    platform.emit("obs-graph-event", records[0]);
    expect(seen.map(([n]) => n)).toEqual(["streamStateChanged", "mediaInputActionTriggered", "obsEvent", "sceneChanged", "graphEvent"]);
    expect(seen[3][1]).toEqual(records[3]);
    expect(log).toHaveBeenCalledWith("[OBSService] OBS MediaInputActionTriggered event - Scene: Unknown");
    expect(log).toHaveBeenCalledWith("[OBSService] OBS VendorEvent event - Scene: Side");
    expect(log).toHaveBeenCalledWith("[OBSService] OBS graph StreamStateChanged event - Scene: Main");
    await vi.advanceTimersByTimeAsync(100);
    expect(platform.commands("get_obs_scenes")).toHaveLength(1);
  });

  it.each(MEMBER_NAMES)("re-emits an OBS event of a type %s as any other type", async (type) => {
    const { svc } = await load();
    const seen = vi.fn();
    svc.on("obsEvent", seen);
    platform.emit("obs-event", { type });
    expect(seen).toHaveBeenCalledWith({ type });
  });

  it("connects once at a time, disconnecting first when connected", async () => {
    const { svc } = await load();
    // A connected status schedules fetches; fake timers keep them from landing in a later case.
    vi.useFakeTimers();
    let answer!: () => void;
    platform.answers.set("connect_obs_websocket", () => new Promise<void>((r) => (answer = () => r())));
    const first = svc.connect({ host: "obs.lan", port: 4456, password: "pw" });
    await svc.connect({ host: "other", port: 1, password: null });
    expect(log).toHaveBeenCalledWith("[OBSService] Already connecting, skipping...");
    answer();
    await first;
    expect(platform.commands("connect_obs_websocket")).toEqual([{ host: "obs.lan", port: 4456, password: "pw" }]);

    platform.emit("obs-status-update", STATUS);
    platform.answers.set("connect_obs_websocket", () => STATUS);
    await svc.connect({ host: "obs.lan", port: 4456, password: null });
    expect(platform.calls.map((c) => c.cmd).filter((c) => c.includes("connect_obs"))).toEqual([
      "connect_obs_websocket",
      "disconnect_obs_websocket",
      "connect_obs_websocket",
    ]);
  });

  it.each([
    ["switchScene", ["Main"], "switch_obs_scene", { sceneName: "Main" }, "[OBSService] Failed to switch scene:"],
    ["setSourceVisibility", ["Main", "Cam", false], "set_obs_source_visibility", { sceneName: "Main", sourceName: "Cam", visible: false }, "[OBSService] Failed to set source visibility:"],
    ["setInputMute", ["Mic", true], "set_obs_input_mute", { inputName: "Mic", muted: true }, "[OBSService] Failed to set input mute:"],
    ["getInputs", [""], "get_obs_input_list", { inputKind: null }, "[OBSService] Failed to get inputs:"],
    ["getAudioInputs", [], "get_obs_input_list", { inputKind: "audio_only" }, "[OBSService] Failed to get audio inputs:"],
    ["startRecording", [], "start_obs_recording", {}, "[OBSService] Failed to start recording:"],
    ["stopStreaming", [], "stop_obs_streaming", {}, "[OBSService] Failed to stop streaming:"],
    ["start", [{ host: "h", port: 1, password: null }], "start_obs_connection", { host: "h", port: 1, password: null }, "[OBSService] Failed to start backend connection:"],
  ])("%s invokes its command and passes a refusal on with its line", async (op, args, cmd, expected, line) => {
    const { svc } = await load();
    vi.useFakeTimers();
    const call = () => (svc as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[op](...args);
    await call();
    expect(platform.commands(cmd).at(-1)).toEqual(expected);
    platform.answers.set(cmd, () => {
      throw "OBS client not connected";
    });
    await expect(call()).rejects.toBe("OBS client not connected");
    expect(errors).toHaveBeenCalledWith(line, "OBS client not connected");
  });

  it("stops the connection of a start only while nothing has asked for a connection since", async () => {
    const { svc } = await load();
    const settings = { host: "h", port: 1, password: null };
    const first = svc.start(settings);
    const second = svc.start(settings);
    await Promise.all([first, second]);
    expect(await svc.stop(first.request)).toBe(false);
    expect(platform.commands("stop_obs_connection")).toHaveLength(0);
    await svc.connect(settings);
    expect(await svc.stop(second.request)).toBe(false);
    expect(platform.commands("stop_obs_connection")).toHaveLength(0);
    const third = svc.start(settings);
    await third;
    expect(await svc.stop(third.request)).toBe(true);
    expect(await svc.stop()).toBe(true);
    expect(platform.commands("stop_obs_connection")).toHaveLength(2);
  });

  it("promises no reconnection the back end does not make", async () => {
    const { svc, initializeOBSWebSocket } = await load();
    initializeOBSWebSocket();
    await svc.start({ host: "h", port: 1, password: null });
    platform.emit("obs-status-update", { ...STATUS, is_connected: false });
    const lines = log.mock.calls.map((c: unknown[]) => String(c[0]));
    expect(lines).toContain("[OBSService] Backend connection started");
    expect(lines.filter((l: string) => /automatic/i.test(l))).toEqual([]);
  });
});

describe("OBS store", () => {
  it("starts with localhost, 4455 and no password on empty storage", async () => {
    const { state } = await load();
    expect(state().config).toEqual({ host: "localhost", port: 4455, password: null });
    expect(state().status).toEqual({ is_connected: false, is_connecting: false, last_error: null, obs_version: null, websocket_version: null });
  });

  it("keeps the password in the credential store only: loaded at start, saved on change, deleted on null", async () => {
    const { state } = await load({ config: { host: "obs.lan", port: 4460 } }, { obs_websocket_password: "pw-1" });
    expect(state().config).toEqual({ host: "obs.lan", port: 4460, password: "pw-1" });
    state().updateConfig({ password: "pw-2" });
    await flush();
    expect(platform.secrets.get("obs_websocket_password")).toBe("pw-2");
    expect(stored().config).toEqual({ host: "obs.lan", port: 4460 });
    state().updateConfig({ password: null });
    await flush();
    expect(platform.secrets.has("obs_websocket_password")).toBe(false);
  });

  it("moves a password found in web storage to the credential store once", async () => {
    const { state } = await load({ config: { host: "obs.lan", port: 4460, password: "pw-old" }, hasConnectedBefore: true });
    expect(state().config.password).toBe("pw-old");
    await flush();
    expect(platform.secrets.get("obs_websocket_password")).toBe("pw-old");
    expect(localStorage.getItem("obs-websocket-storage")).not.toContain("pw-old");
    expect(stored()).toEqual({ config: { host: "obs.lan", port: 4460 }, hasConnectedBefore: true, autoConnect: false, lastConnectionTime: null });
    expect(platform.commands("plugin:credentials|save")).toHaveLength(1);
  });

  it("connects with the stored settings overlaid, and records a failure by its kind", async () => {
    const { state } = await load(undefined, { obs_websocket_password: "pw" });
    await state().connect({ port: 4470 });
    expect(platform.commands("connect_obs_websocket")).toEqual([{ host: "localhost", port: 4470, password: "pw" }]);
    expect(state()).toMatchObject({ hasConnectedBefore: true, autoConnect: true, config: { port: 4470 } });
    expect(state().lastConnectionTime).toBe(Math.floor(Date.now() / 1000));
    expect(stored()).toMatchObject({ hasConnectedBefore: true, autoConnect: true, config: { host: "localhost", port: 4470 } });

    for (const [failure, text] of [
      ["Failed to connect: refused", "Failed to connect to OBS"],
      [new Error("bridge gone"), "bridge gone"],
    ] as const) {
      platform.answers.set("connect_obs_websocket", () => {
        throw failure;
      });
      platform.emit("obs-status-update", { ...STATUS, is_connected: false });
      await expect(state().connect()).rejects.toBe(failure);
      expect(state()).toMatchObject({ lastError: text, status: { is_connecting: false, last_error: text } });
    }
  });

  it("disconnects, and records a refused disconnect with its own text", async () => {
    const { state, svc, initializeOBSWebSocket } = await load();
    vi.useFakeTimers();
    initializeOBSWebSocket();
    platform.emit("obs-status-update", STATUS);
    await state().disconnect();
    expect(platform.commands("disconnect_obs_websocket")).toHaveLength(1);
    expect(state()).toMatchObject({ status: { is_connected: false }, scenes: [], lastError: null });
    platform.emit("obs-status-update", STATUS);
    platform.answers.set("disconnect_obs_websocket", () => {
      throw "OBS client not initialized";
    });
    await expect(state().disconnect()).rejects.toBe("OBS client not initialized");
    expect(state().lastError).toBe("Failed to disconnect from OBS");
    expect(svc.listenerCount("connected")).toBe(1);
  });

  it("mirrors the service's events, turns auto-connect off for earlier users, and its cleanup removes its listeners", async () => {
    const { state, svc, initializeOBSWebSocket } = await load({ hasConnectedBefore: true, autoConnect: true });
    vi.useFakeTimers();
    const cleanup = initializeOBSWebSocket();
    expect(state().autoConnect).toBe(false);
    expect(stored().autoConnect).toBe(false);

    platform.emit("obs-status-update", { ...STATUS, is_connecting: true, is_connected: false });
    expect(state().status.is_connecting).toBe(true);
    platform.emit("obs-status-update", STATUS);
    expect(state().status).toEqual(STATUS);
    await vi.advanceTimersByTimeAsync(200);
    expect([state().scenes, state().sources]).toEqual([SCENES, SOURCES]);
    platform.emit("obs-event", { type: "SceneChanged", scene_name: "Main" });
    await vi.advanceTimersByTimeAsync(100);
    // The service and the store each fetch once after a scene change.
    expect(platform.commands("get_obs_scenes")).toHaveLength(3);
    platform.emit("obs-status-update", { ...STATUS, is_connected: false, last_error: "Connection lost" });
    expect(state()).toMatchObject({ lastError: "Connection lost", scenes: [], sources: [], status: { is_connected: false, last_error: "Connection lost" } });

    cleanup();
    for (const name of ["connected", "disconnected", "statusUpdate", "scenesUpdated", "sceneChanged"]) expect(svc.listenerCount(name)).toBe(0);
  });

  it("reset keeps the settings and the connection history", async () => {
    const { state, useOBSWebSocketStore } = await load({ config: { host: "obs.lan", port: 1 }, hasConnectedBefore: true, autoConnect: true });
    useOBSWebSocketStore.setState({ scenes: SCENES, lastError: "x", lastConnectionTime: 5 });
    state().reset();
    expect(state()).toMatchObject({ config: { host: "obs.lan", port: 1 }, hasConnectedBefore: true, autoConnect: true, scenes: [], lastError: null, lastConnectionTime: null });
  });
});
