import { invoke, listen } from "../platform";
import { EventEmitter } from "./event_emitter";

// The page's mirror of the back end's OBS connection: the OBS commands, and the back end's three
// OBS events re-emitted as page events.

export interface OBSStatus {
  is_connected: boolean;
  is_connecting: boolean;
  last_error: string | null;
  obs_version: string | null;
  websocket_version: string | null;
}

export interface OBSConnectionSettings {
  host: string;
  port: number;
  password: string | null;
}

export interface OBSScene {
  name: string;
  uuid?: string;
  is_group: boolean;
  is_current: boolean;
}

export interface OBSSource {
  name: string;
  uuid?: string;
  kind: string;
  type_id: string;
  unversioned_type_id: string;
}

/**
 * A connection start handed to the back end: it settles as the command does, and `request` numbers
 * it among the page's requests for a connection (see `stop`).
 */
export type OBSStart = Promise<void> & { readonly request: number };

export interface OBSEventRecord {
  type: string;
  scene_name?: string;
  sceneName?: string;
  [field: string]: unknown;
}

/** Page events of an `obs-event` record, by its type (OBS's name); any other type is "obsEvent". */
const EVENT_NAMES: ReadonlyMap<string, string> = new Map([
  ["SceneChanged", "sceneChanged"],
  ["SourceVisibilityChanged", "sourceVisibilityChanged"],
  ["StreamStateChanged", "streamStateChanged"],
  ["RecordStateChanged", "recordStateChanged"],
  ["InputMuteStateChanged", "inputMuteStateChanged"],
  ["InputVolumeChanged", "inputVolumeChanged"],
  ["SceneTransitionStarted", "sceneTransitionStarted"],
  ["SceneTransitionEnded", "sceneTransitionEnded"],
  ["FilterEnableStateChanged", "filterEnableStateChanged"],
  ["MediaInputActionTriggered", "mediaInputActionTriggered"],
]);

const SCENES_AFTER_CHANGE_MS = 100;
const DATA_AFTER_CONNECT_MS = 200;

const sceneOf = (record: OBSEventRecord) => record.scene_name ?? record.sceneName ?? "Unknown";

export class OBSService extends EventEmitter {
  private _isConnected = false;
  private _isConnecting = false;
  private _config: OBSConnectionSettings | null = null;
  private _status: OBSStatus | null = null;
  private _scenes: OBSScene[] = [];
  private _sources: OBSSource[] = [];
  private eventListenersSetup = false;
  private listenersPending: Promise<void> | null = null;
  /** The number of the page's latest request for a connection, by `connect` or `start`. */
  private latestRequest = 0;

  constructor() {
    super();
    this.setMaxListeners(15);
  }

  get isConnected() {
    return this._isConnected;
  }
  get isConnecting() {
    return this._isConnecting;
  }
  get config() {
    return this._config;
  }
  get status() {
    return this._status;
  }
  get scenes() {
    return [...this._scenes];
  }
  get sources() {
    return [...this._sources];
  }

  /** Runs a command, logging a failure with `line` and passing it on. */
  private async command<T>(line: string, cmd: string, args?: Record<string, unknown>): Promise<T> {
    try {
      return await invoke<T>(cmd, args);
    } catch (error) {
      console.error(line, error);
      throw error;
    }
  }

  private later(ms: number, step: () => Promise<unknown>) {
    setTimeout(() => void step().catch(() => {}), ms);
  }

  async connect(config: OBSConnectionSettings): Promise<void> {
    if (this._isConnecting) {
      console.log("[OBSService] Already connecting, skipping...");
      return;
    }
    if (this._isConnected) {
      console.log("[OBSService] Already connected, disconnecting first...");
      await this.disconnect();
    }
    this._isConnecting = true;
    this._config = { ...config };
    this.emit("connecting");
    this.latestRequest++;
    try {
      await invoke("connect_obs_websocket", { host: config.host, port: config.port, password: config.password });
      console.log("[OBSService] Connection initiated successfully");
    } catch (error) {
      this._isConnecting = false;
      console.error("[OBSService] Connection failed:", error);
      this.emit("connectionError", error);
      throw error;
    }
  }

  async disconnect(): Promise<void> {
    if (!this._isConnected && !this._isConnecting) {
      console.log("[OBSService] Not connected, skipping disconnect");
      return;
    }
    this.emit("disconnecting");
    try {
      await invoke("disconnect_obs_websocket");
      console.log("[OBSService] Disconnected successfully");
    } catch (error) {
      console.error("[OBSService] Disconnect failed:", error);
      this.emit("disconnectionError", error);
      throw error;
    }
  }

  async testConnection(config: { host: string; port: number }): Promise<string | false> {
    try {
      return await invoke<string>("test_obs_connection", { host: config.host, port: config.port });
    } catch (error) {
      console.error("[OBSService] Connection test failed:", error);
      return false;
    }
  }

  async getScenes(): Promise<OBSScene[]> {
    const scenes = await this.command<OBSScene[]>("[OBSService] Failed to get scenes:", "get_obs_scenes");
    this._scenes = scenes;
    this.emit("scenesUpdated", scenes);
    return scenes;
  }

  async getSources(): Promise<OBSSource[]> {
    const sources = await this.command<OBSSource[]>("[OBSService] Failed to get sources:", "get_obs_sources");
    this._sources = sources;
    this.emit("sourcesUpdated", sources);
    return sources;
  }

  async getInputs(kind?: string): Promise<OBSSource[]> {
    const inputs = await this.command<OBSSource[]>("[OBSService] Failed to get inputs:", "get_obs_input_list", { inputKind: kind ? kind : null });
    this.emit("inputsUpdated", inputs);
    return inputs;
  }

  async getAudioInputs(): Promise<OBSSource[]> {
    const inputs = await this.command<OBSSource[]>("[OBSService] Failed to get audio inputs:", "get_obs_input_list", { inputKind: "audio_only" });
    this.emit("inputsUpdated", inputs);
    return inputs;
  }

  async getStatus(): Promise<OBSStatus> {
    const status = await this.command<OBSStatus>("[OBSService] Failed to get status:", "get_obs_connection_status");
    this.takeStatus(status);
    return status;
  }

  async getConfig(): Promise<OBSConnectionSettings> {
    const config = await this.command<OBSConnectionSettings>("[OBSService] Failed to get config:", "get_obs_connection_config");
    this._config = config;
    return config;
  }

  async switchScene(sceneName: string): Promise<void> {
    await this.command("[OBSService] Failed to switch scene:", "switch_obs_scene", { sceneName });
    console.log("[OBSService] Scene switched to:", sceneName);
    this.later(SCENES_AFTER_CHANGE_MS, () => this.getScenes());
  }

  async setSourceVisibility(sceneName: string, sourceName: string, visible: boolean): Promise<void> {
    await this.command("[OBSService] Failed to set source visibility:", "set_obs_source_visibility", { sceneName, sourceName, visible });
    console.log("[OBSService] Source visibility set:", sceneName, sourceName, visible);
  }

  async startRecording(): Promise<void> {
    await this.command("[OBSService] Failed to start recording:", "start_obs_recording");
    console.log("[OBSService] Recording started");
  }

  async stopRecording(): Promise<void> {
    await this.command("[OBSService] Failed to stop recording:", "stop_obs_recording");
    console.log("[OBSService] Recording stopped");
  }

  async startStreaming(): Promise<void> {
    await this.command("[OBSService] Failed to start streaming:", "start_obs_streaming");
    console.log("[OBSService] Streaming started");
  }

  async stopStreaming(): Promise<void> {
    await this.command("[OBSService] Failed to stop streaming:", "stop_obs_streaming");
    console.log("[OBSService] Streaming stopped");
  }

  async setInputMute(inputName: string, muted: boolean): Promise<void> {
    await this.command("[OBSService] Failed to set input mute:", "set_obs_input_mute", { inputName, muted });
    console.log("[OBSService] Input mute set:", inputName, muted);
  }

  /** Whether no connection was asked for after `request`. */
  isLatestRequest(request: number): boolean {
    return request === this.latestRequest;
  }

  /** Hands the connection to the back end, which connects once with these settings. */
  start(config: OBSConnectionSettings): OBSStart {
    console.log("[OBSService] Starting backend-driven connection...");
    const request = ++this.latestRequest;
    const started = (async () => {
      await this.command("[OBSService] Failed to start backend connection:", "start_obs_connection", {
        host: config.host,
        port: config.port,
        password: config.password,
      });
      this._config = { ...config };
      console.log("[OBSService] Backend connection started");
    })();
    return Object.assign(started, { request });
  }

  /**
   * Stops the back end's connection. Given a start's `request`, only when no connection was asked
   * for since: the back end runs the requests in turn, so a stop then would end the newer
   * connection. Answers whether it stopped.
   */
  async stop(request?: number): Promise<boolean> {
    if (request !== undefined && !this.isLatestRequest(request)) return false;
    console.log("[OBSService] Stopping backend-driven connection...");
    await this.command("[OBSService] Failed to stop backend connection:", "stop_obs_connection");
    this._isConnected = false;
    this._isConnecting = false;
    this._scenes = [];
    this._sources = [];
    console.log("[OBSService] Backend connection stopped");
    return true;
  }

  async refreshData(): Promise<void> {
    if (!this._isConnected) {
      console.log("[OBSService] Not connected, skipping data refresh");
      return;
    }
    try {
      await Promise.all([this.getScenes(), this.getSources(), this.getStatus()]);
      console.log("[OBSService] Data refreshed successfully");
    } catch (error) {
      console.error("[OBSService] Failed to refresh data:", error);
      throw error;
    }
  }

  private takeStatus(status: OBSStatus) {
    this._status = status;
    this._isConnected = status.is_connected;
    this._isConnecting = status.is_connecting;
  }

  private onStatusUpdate(status: OBSStatus) {
    console.log("[OBSService] Status update received:", status);
    this.takeStatus(status);
    if (status.is_connected && !status.is_connecting) {
      this.emit("connected");
      this.later(DATA_AFTER_CONNECT_MS, () => Promise.all([this.getScenes(), this.getSources()]));
    } else if (!status.is_connected && !status.is_connecting) {
      this.emit("disconnected");
      this._scenes = [];
      this._sources = [];
    }
    if (status.last_error) this.emit("error", status.last_error);
    this.emit("statusUpdate", status);
  }

  private onObsEvent(record: OBSEventRecord) {
    console.log(`[OBSService] OBS ${record.type} event - Scene: ${sceneOf(record)}`);
    const name = EVENT_NAMES.get(record.type) ?? "obsEvent";
    this.emit(name, record);
    if (record.type === "SceneChanged") this.later(SCENES_AFTER_CHANGE_MS, () => this.getScenes());
  }

  private onGraphEvent(record: OBSEventRecord) {
    console.log(`[OBSService] OBS graph ${record.type} event - Scene: ${sceneOf(record)}`);
    this.emit("graphEvent", record);
  }

  /** Registers the back-end listeners once per page. */
  setupEventListeners(): Promise<void> {
    if (this.eventListenersSetup) return Promise.resolve();
    this.listenersPending ??= (async () => {
      try {
        await listen<OBSStatus>("obs-status-update", (e) => this.onStatusUpdate(e.payload));
        await listen<OBSEventRecord>("obs-event", (e) => this.onObsEvent(e.payload));
        await listen<OBSEventRecord>("obs-graph-event", (e) => this.onGraphEvent(e.payload));
        this.eventListenersSetup = true;
        console.log("[OBSService] Event listeners set up successfully");
      } catch (error) {
        console.error("[OBSService] Failed to set up event listeners:", error);
      }
    })();
    return this.listenersPending;
  }

  async initialize(): Promise<void> {
    try {
      await this.setupEventListeners();
      // Either query may fail; that part then stays unknown.
      await Promise.allSettled([this.getStatus(), this.getConfig()]);
      if (this._isConnected) await this.refreshData();
      console.log("[OBSService] Initialized successfully");
    } catch (error) {
      console.error("[OBSService] Initialization failed:", error);
    }
  }
}

export const obsService = new OBSService();
void obsService.initialize();
