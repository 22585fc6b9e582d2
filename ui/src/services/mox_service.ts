import { PLUGIN_ICON_BASE64 } from "../assets/plugin_icon";
import { invoke, listen } from "../platform";
import { loadSecret, saveSecret } from "../platform/credentials";
import { PageWebSocket, type WebSocketMessage } from "../platform/websocket";
import { useMoxConnectionStore, type MoxModel } from "../stores/mox_connection_store";
import { EventEmitter } from "./event_emitter";
import { cleanupDependentServices, initializeMOXConnection, loadParameterRelay } from "./mox_session";
import {
  UNSUBSCRIBE_ON_DISCONNECT,
  buildEnvelope,
  formatWebSocketUrl,
  moveModelData,
  parameterValueRequestId,
  postProcessingUpdateData,
  requestId,
} from "./mox_requests";
import { sessionServices } from "./session_services";

export const TOKEN_KEY = "mox_authentication_token";
export const CONFIG_KEY = "plugin_config.json";
export const WAS_CONNECTED_KEY = "mox_was_connected";
export const OPEN_TIMEOUT_MS = 5000;
export const TIMEOUT_TEXT = "Connection timeout - Could not connect to VTube Studio within 5 seconds";

type Data = Record<string, unknown>;
interface Message {
  messageType?: string;
  requestID?: string;
  data?: Data;
}

export interface ModelPosition {
  positionX: number;
  positionY: number;
  rotation: number;
  size: number;
}

const isText = (v: unknown): v is string => typeof v === "string";
const isObject = (v: unknown): v is Data => typeof v === "object" && v !== null && !Array.isArray(v);
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const sameUrl = (a: string | null, b: string) => a !== null && a.replace(/\/+$/, "") === b.replace(/\/+$/, "");

/** One attempt to reach VTube Studio, from `connect` to its end. */
interface Attempt {
  seq: number;
  refusals: number;
  tokenRequestId: string | null;
  sessionRequestId: string | null;
}

/** The page's one link to VTube Studio's public API, over the shell's WebSocket client. */
export class MOXWebSocketService extends EventEmitter {
  ws: PageWebSocket | null = null;
  _isConnected = false;
  connectionTimeout: ReturnType<typeof setTimeout> | null = null;
  authToken: string | null = null;
  pluginName = "Kelvane";
  pluginDeveloper = "Ossamere";
  moxUrl = "ws://localhost:8001";
  configFile = CONFIG_KEY;
  modelName = "";
  modelId = "";
  modelPosition: ModelPosition | null = null;
  hotkeys: Record<string, unknown[]> = {};
  models: MoxModel[] = [];
  expressions: unknown[] = [];
  animationState: { name: unknown; eventType: unknown; animationLength: unknown; isIdleAnimation: unknown } | null =
    null;
  postProcessingData: { effects: unknown; supported: unknown; active: unknown; fullData: Data } | null = null;

  /** The address the held token was granted for; the token goes to no other. */
  tokenUrl: string | null = null;
  private attempt: Attempt | null = null;
  private attemptSeq = 0;
  private opening = false;
  private lostSessionCleanup: Promise<void> = Promise.resolve();
  private configLoaded: Promise<void>;

  constructor() {
    super();
    this.maxListeners = 20;
    this.configLoaded = this.loadConfig();
    void this.setupParameterMonitoringListeners();
  }

  get isConnected(): boolean {
    return this._isConnected && this.ws !== null;
  }

  getMoxUrl(): string {
    return this.moxUrl;
  }

  formatWebSocketUrl(text: string): string {
    return formatWebSocketUrl(text);
  }

  // --- configuration and session persistence ---

  async loadConfig(): Promise<void> {
    let recordUrl: string | null = null;
    const text = localStorage.getItem(CONFIG_KEY);
    if (text !== null) {
      try {
        const record = JSON.parse(text) as Data;
        if (!isObject(record)) throw new Error("not an object");
        if (isText(record.mox_url) && record.mox_url) recordUrl = record.mox_url;
        else if (isText(record.api_url) && record.api_url) recordUrl = record.api_url;
        else if (isText(record.port) && record.port) recordUrl = `ws://localhost:${record.port}`;
        if (recordUrl) this.moxUrl = recordUrl;
        if (isText(record.authenticationToken) && record.authenticationToken) {
          // An earlier version kept the token in web storage: move it to the credential store.
          await saveSecret(TOKEN_KEY, record.authenticationToken).catch((error) =>
            console.error("Failed to move the session token to the credential store:", errorText(error)),
          );
          const { authenticationToken: _moved, ...rest } = record;
          localStorage.setItem(CONFIG_KEY, JSON.stringify(rest));
        }
      } catch {
        console.warn("No configuration file found. Proceeding without loading.");
      }
    }
    try {
      this.authToken = await loadSecret(TOKEN_KEY);
    } catch (error) {
      console.warn("Failed to load the session token from the credential store:", errorText(error));
      this.authToken = null;
    }
    // The record is written at each token grant, so its address is the one the token belongs to.
    this.tokenUrl = this.authToken ? recordUrl : null;
  }

  saveConfig(): void {
    const url = new URL(this.moxUrl);
    const port = url.port === "" ? "8001" : url.port;
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ mox_url: this.moxUrl, port }));
    const token = this.authToken;
    if (token) {
      saveSecret(TOKEN_KEY, token).catch((error) =>
        console.error("Failed to save the session token to the credential store:", errorText(error)),
      );
    }
  }

  saveConnectionState(flag: boolean): void {
    localStorage.setItem(WAS_CONNECTED_KEY, flag ? "true" : "false");
  }

  getLastConnectionState(): boolean {
    return localStorage.getItem(WAS_CONNECTED_KEY) === "true";
  }

  async shouldAutoConnect(): Promise<boolean> {
    await this.configLoaded;
    return this.getLastConnectionState() && isText(this.authToken) && this.authToken !== "";
  }

  // --- connection ---

  async connect(url?: string): Promise<void> {
    await this.configLoaded;
    if (this.ws !== null || this.opening) {
      console.log("Already connected or connecting.");
      return;
    }
    this.opening = true;
    const seq = ++this.attemptSeq;
    // A lost session's services must be down before a new session brings them up again.
    await this.lostSessionCleanup;
    if (seq !== this.attemptSeq) return;
    if (url !== undefined) this.moxUrl = formatWebSocketUrl(url);
    const target = this.moxUrl;
    useMoxConnectionStore.getState().setConnecting();

    this.stopTimeout();
    this.connectionTimeout = setTimeout(() => {
      this.connectionTimeout = null;
      if (seq !== this.attemptSeq || this._isConnected) return;
      console.error("Connection timeout after 5 seconds");
      this.handleConnectionFailure(TIMEOUT_TEXT);
    }, OPEN_TIMEOUT_MS);

    let socket: PageWebSocket;
    try {
      socket = await PageWebSocket.connect(target);
    } catch (error) {
      if (seq !== this.attemptSeq) return;
      console.error("WebSocket connection error:", error);
      this.handleConnectionFailure(`Failed to connect: ${errorText(error)}`);
      return;
    }
    if (seq !== this.attemptSeq) {
      // This attempt timed out or was cancelled while the socket opened.
      socket.disconnect().catch(() => {});
      return;
    }
    this.opening = false;
    this.ws = socket;
    this.attempt = { seq, refusals: 0, tokenRequestId: null, sessionRequestId: null };
    socket.addListener((message) => this.onSocketMessage(socket, message));
    console.log("WebSocket connection opened, starting authentication...");
    this.stopTimeout();
    this.authenticate();
  }

  private authenticate(): void {
    if (this.authToken && sameUrl(this.tokenUrl, this.moxUrl)) this.requestAuthenticateSession();
    else this.requestAuthenticationToken();
  }

  private onSocketMessage(socket: PageWebSocket, message: WebSocketMessage): void {
    if (socket !== this.ws) return;
    let text: string;
    if (message.type === "Text" && isText(message.data)) {
      text = message.data;
    } else if (message.type === "Ping" || message.type === "Pong") {
      return;
    } else if (message.type === "Close") {
      console.log("WebSocket closed unexpectedly:", message);
      void this.handleUnexpectedDisconnection("WebSocket connection closed");
      return;
    } else if (isObject(message)) {
      try {
        text = JSON.stringify(message);
      } catch {
        console.warn("Received non-parseable message:", message);
        return;
      }
    } else {
      console.warn("Received invalid message format:", message);
      return;
    }
    try {
      this.handleMessage(JSON.parse(text) as Message);
    } catch (error) {
      console.error("Error parsing WebSocket message:", error);
    }
  }

  private stopTimeout(): void {
    if (this.connectionTimeout !== null) clearTimeout(this.connectionTimeout);
    this.connectionTimeout = null;
  }

  /** Ends the current attempt before its session was accepted. */
  handleConnectionFailure(text: string): void {
    this.stopTimeout();
    this.attemptSeq++;
    this.opening = false;
    this.attempt = null;
    this._isConnected = false;
    const store = useMoxConnectionStore.getState();
    store.setConnectionError(text);
    store.setDisconnected();
    const socket = this.ws;
    this.ws = null;
    socket?.disconnect().catch(() => {});
  }

  async handleUnexpectedDisconnection(reason: string): Promise<void> {
    console.log("MOX Service: Handling unexpected disconnection -", reason);
    this.attemptSeq++;
    this.attempt = null;
    this._isConnected = false;
    this.postProcessingData = null;
    this.ws = null;
    this.saveConnectionState(false);
    this.lostSessionCleanup = cleanupDependentServices().catch(() => {});
    useMoxConnectionStore.getState().setDisconnected();
    console.log("MOX Service: Disconnected state updated");
    this.cleanup();
  }

  async disconnect(): Promise<void> {
    console.log("MOX Service: Manual disconnect requested");
    this.stopTimeout();
    // An attempt still opening is cancelled: its socket is closed as soon as it opens.
    this.attemptSeq++;
    this.opening = false;
    this.attempt = null;
    if (this.ws !== null && this._isConnected) {
      try {
        await this.unsubscribeAllEvents();
        await new Promise((r) => setTimeout(r, 100));
      } catch (error) {
        console.warn("Failed to unsubscribe from events:", error);
      }
    }
    try {
      sessionServices.cleanupHotkeyTimers?.();
    } catch (error) {
      console.warn("Failed to cleanup hotkey timers:", error);
    }
    await this.lostSessionCleanup;
    await cleanupDependentServices();
    const store = useMoxConnectionStore.getState();
    if (this.ws !== null) {
      console.log("MOX Service: Closing WebSocket connection");
      try {
        await this.ws.disconnect();
      } catch (error) {
        console.error("Error disconnecting WebSocket:", error);
      }
      this.ws = null;
      this._isConnected = false;
      this.saveConnectionState(false);
      console.log("MOX Service: WebSocket connection closed, updating disconnected state");
      this.postProcessingData = null;
      store.setDisconnected();
      this.cleanup();
    } else {
      console.log("MOX Service: No active WebSocket, setting disconnected state");
      this._isConnected = false;
      this.saveConnectionState(false);
      store.setDisconnected();
      this.cleanup();
    }
  }

  // --- requests ---

  sendRequest(messageType: string, data?: Data, requestID?: string): string | null {
    const socket = this.ws;
    if (socket === null) {
      console.error("WebSocket is not connected");
      return null;
    }
    const id = requestID ?? requestId("Kelvane");
    socket
      .send(JSON.stringify(buildEnvelope(messageType, data, id)))
      .catch((error) => console.error("Error sending WebSocket message:", error));
    return id;
  }

  requestAuthenticationToken(): void {
    const id = this.sendRequest("AuthenticationTokenRequest", {
      pluginName: this.pluginName,
      pluginDeveloper: this.pluginDeveloper,
      pluginIcon: PLUGIN_ICON_BASE64,
    });
    if (this.attempt) this.attempt.tokenRequestId = id;
  }

  requestAuthenticateSession(): void {
    const id = this.sendRequest("AuthenticationRequest", {
      pluginName: this.pluginName,
      pluginDeveloper: this.pluginDeveloper,
      authenticationToken: this.authToken,
    });
    if (this.attempt) this.attempt.sessionRequestId = id;
  }

  requestHotkeys(modelID: string): void {
    this.sendRequest("HotkeysInCurrentModelRequest", { modelID });
  }

  requestExpressionState(): void {
    this.sendRequest("ExpressionStateRequest", { details: true, expressionFile: "" });
  }

  requestExpressionStateUpdate(): void {
    this.requestExpressionState();
  }

  requestCurrentModel(): void {
    console.log("MOXService: Sending CurrentModelRequest");
    this.sendRequest("CurrentModelRequest", {});
  }

  requestModelList(): void {
    this.sendRequest("AvailableModelsRequest", {});
  }

  requestModelLoad(modelID: string): void {
    this.sendRequest("ModelLoadRequest", { modelID }, requestId("ModelLoad"));
  }

  requestPostProcessingList(): void {
    if (this.ws === null) return;
    this.sendRequest("PostProcessingListRequest", {
      fillPostProcessingPresetsArray: true,
      fillPostProcessingEffectsArray: true,
      effectIDFilter: [],
    });
  }

  updatePostProcessing(options: Data = {}): void {
    this.sendRequest("PostProcessingUpdateRequest", postProcessingUpdateData(options));
  }

  triggerHotkey(hotkeyID: string): void {
    this.sendRequest("HotkeyTriggerRequest", { hotkeyID });
  }

  moveModel(options: Data = {}): void {
    this.sendRequest("MoveModelRequest", moveModelData(options));
  }

  forceRefreshModelPosition(): void {
    console.log("MOXService: Force refreshing model position");
    this.requestCurrentModel();
  }

  async subscribeEvent(eventName: string, config?: Data): Promise<void> {
    if (this.ws === null) return;
    const envelope = buildEnvelope(
      "EventSubscriptionRequest",
      { eventName, subscribe: true, config: config ?? {} },
      requestId(`EventSub_${eventName}`),
    );
    try {
      await this.ws.send(JSON.stringify(envelope));
    } catch (error) {
      console.error("Error subscribing to event:", error);
    }
  }

  async unsubscribeEvent(eventName: string): Promise<void> {
    if (this.ws === null) return;
    const envelope = buildEnvelope(
      "EventSubscriptionRequest",
      { eventName, subscribe: false },
      requestId(`EventUnsub_${eventName}`),
    );
    try {
      await this.ws.send(JSON.stringify(envelope));
    } catch (error) {
      console.error("Error unsubscribing from event:", error);
    }
  }

  async unsubscribeAllEvents(): Promise<void> {
    for (const event of UNSUBSCRIBE_ON_DISCONNECT) await this.unsubscribeEvent(event);
  }

  // --- answers and events ---

  handleMessage(message: Message): void {
    if (!isObject(message)) return;
    const data: Data = isObject(message.data) ? message.data : {};
    switch (message.messageType) {
      case "AuthenticationTokenResponse":
        return this.onTokenGranted(data);
      case "AuthenticationResponse":
        return this.onSessionAnswer(data);
      case "HotkeysInCurrentModelResponse":
        if (isText(data.modelID) && Array.isArray(data.availableHotkeys)) {
          this.hotkeys[data.modelID] = data.availableHotkeys;
          this.emit("hotkeysUpdated", this.hotkeys);
        }
        return;
      case "AvailableModelsResponse":
        if (Array.isArray(data.availableModels)) {
          this.models = data.availableModels as MoxModel[];
          useMoxConnectionStore.getState().updateModels(this.models);
          if (this.modelId) this.requestHotkeys(this.modelId);
        }
        return;
      case "CurrentModelResponse":
        return this.updateModelInfo(data);
      case "ModelAnimationEvent":
        if ("animationName" in data && "animationEventType" in data && "animationLength" in data && "isIdleAnimation" in data) {
          this.animationState = {
            name: data.animationName,
            eventType: data.animationEventType,
            animationLength: data.animationLength,
            isIdleAnimation: data.isIdleAnimation,
          };
          this.emit("animationStateUpdated", this.animationState);
        }
        return;
      case "ExpressionStateResponse":
        if (Array.isArray(data.expressions)) {
          this.expressions = data.expressions;
          this.emit("expressionsUpdated", this.expressions);
        }
        return;
      case "PostProcessingListResponse":
        this.postProcessingData = {
          effects: data.postProcessingEffects ?? [],
          supported: data.postProcessingSupported ?? false,
          active: data.postProcessingActive ?? false,
          fullData: data,
        };
        this.emit("postProcessingUpdated", this.postProcessingData);
        return;
      case "PostProcessingUpdateResponse":
        return this.requestPostProcessingList();
      case "HotkeyTriggeredEvent":
        this.requestExpressionState();
        this.emit("hotkeyTriggered", data);
        return;
      case "ItemEvent": {
        const position = data.itemPosition;
        if ("itemEventType" in data && "itemInstanceID" in data && "itemFileName" in data && isObject(position) && "x" in position && "y" in position) {
          const { itemEventType, itemInstanceID, itemFileName } = data;
          console.log("[MOX] Item event:", { itemEventType, itemInstanceID, itemFileName, itemPosition: position });
        }
        return;
      }
      case "PostProcessingEvent":
        console.log("PostProcessingEvent received:", data);
        this.emit("postProcessingEvent", data);
        return;
      case "ModelConfigChangedEvent":
        if (this.modelId) {
          console.log("Model config changed, refreshing hotkeys...");
          this.requestHotkeys(this.modelId);
        }
        return;
      case "EventSubscriptionResponse":
        if (data.subscribedEventCount !== undefined) {
          console.log(`Successfully subscribed to ${String(data.subscribedEventCount)} events`);
        }
        return;
      case "ModelLoadResponse":
        console.log("Model load requested, waiting for ModelLoadedEvent.");
        return;
      case "ModelLoadedEvent":
        if (data.modelLoaded === true) {
          this.requestCurrentModel();
          this.requestExpressionState();
          this.emit("modelLoaded", {
            modelLoaded: data.modelLoaded,
            modelName: isText(data.modelName) ? data.modelName : "",
            modelId: isText(data.modelID) ? data.modelID : "",
          });
        }
        return;
      case "MoveModelResponse":
        return;
      case "ParameterCreationResponse":
        console.log("Parameter creation response:", data);
        return this.toParameterRelay(message.messageType, data);
      case "ParameterDeletionResponse":
        console.log("Parameter deletion response:", data);
        return this.toParameterRelay(message.messageType, data);
      case "InjectParameterDataResponse":
        return this.toParameterRelay(message.messageType, data);
      case "InputParameterListResponse":
        console.log("Parameter list response:", data);
        return this.toParameterRelay(message.messageType, data);
      case "ParameterValueResponse":
        void this.handleParameterValueResponse(message);
        return;
      case "ModelMovedEvent": {
        const p = data.modelPosition;
        if ("modelID" in data && "modelName" in data && isObject(p) && "positionX" in p && "positionY" in p && "size" in p && "rotation" in p) {
          this.modelPosition = {
            positionX: p.positionX as number,
            positionY: p.positionY as number,
            rotation: p.rotation as number,
            size: p.size as number,
          };
          this.emit("modelPositionUpdated", this.modelPosition);
        }
        return;
      }
      case "TrackingStatusChangedEvent": {
        const { faceFound, leftHandFound, rightHandFound } = data;
        if (typeof faceFound === "boolean" && typeof leftHandFound === "boolean" && typeof rightHandFound === "boolean") {
          const status = { faceFound, leftHandFound, rightHandFound };
          this.emit("trackingStatusChanged", status);
          console.log("[MOX] Tracking status changed:", status);
        }
        return;
      }
      case "APIError":
        return this.onApiError(message, data);
      default:
        return;
    }
  }

  private onTokenGranted(data: Data): void {
    if (!isText(data.authenticationToken) || data.authenticationToken === "") return;
    this.authToken = data.authenticationToken;
    this.tokenUrl = this.moxUrl;
    this.saveConfig();
    this.requestAuthenticateSession();
  }

  private onSessionAnswer(data: Data): void {
    if (data.authenticated === true) {
      console.log("Authentication successful!");
      this._isConnected = true;
      this.attempt = null;
      this.saveConnectionState(true);
      useMoxConnectionStore.getState().setConnected();
      void initializeMOXConnection(this);
      return;
    }
    console.error("Authentication failed:", data.reason);
    const attempt = this.attempt;
    if (attempt && ++attempt.refusals >= 2) {
      // A token VTube Studio has just granted is refused too: asking again would only loop.
      this.handleConnectionFailure(`Authentication failed: ${isText(data.reason) ? data.reason : "session refused"}`);
      return;
    }
    this.requestAuthenticationToken();
  }

  private onApiError(message: Message, data: Data): void {
    const id = isText(message.requestID) ? message.requestID : "";
    if (id.includes("DeleteCustomParam") && isText(data.message) && data.message.includes("because no custom parameter with this name exists")) {
      console.debug("Expected parameter deletion error (parameter not found):", data.message);
    } else {
      console.error("API Error:", data.message);
    }
    if (id.includes("ModelLoad")) this.emit("modelLoadFailed", data.message);
    const attempt = this.attempt;
    if (attempt && id !== "" && (id === attempt.tokenRequestId || id === attempt.sessionRequestId)) {
      // The user denied access, or VTube Studio refused the request: end the attempt visibly.
      this.handleConnectionFailure(`Authentication failed: ${isText(data.message) ? data.message : "request refused"}`);
    }
  }

  private updateModelInfo(data: Data): void {
    const name = isText(data.modelName) ? data.modelName : "";
    const id = isText(data.modelID) ? data.modelID : "";
    const changed = id !== this.modelId;
    this.modelName = name;
    this.modelId = id;
    useMoxConnectionStore.getState().updateModelInfo(name, id);
    if (changed && id !== "") this.requestHotkeys(id);
    const p = data.modelPosition;
    if (isObject(p)) {
      console.log("MOXService: Updating model position:", p);
      this.modelPosition = {
        positionX: p.positionX as number,
        positionY: p.positionY as number,
        rotation: p.rotation as number,
        size: p.size as number,
      };
      console.log("MOXService: Emitting modelPositionUpdated event");
      this.emit("modelPositionUpdated", this.modelPosition);
    } else {
      console.log("MOXService: No modelPosition in response data");
    }
  }

  private toParameterRelay(messageType: string, data: Data): void {
    loadParameterRelay()
      .then((relay) => relay.handleMOXResponse(messageType, data))
      .catch((error) => console.error("Error parsing WebSocket message:", error));
  }

  // --- parameter monitoring relay ---

  async setupParameterMonitoringListeners(): Promise<void> {
    try {
      await listen<{ parameter_names?: string[]; request_id?: string }>("mox_parameter_monitor_batch_request", (event) => {
        void this.handleParameterValueBatchRequest(event.payload);
      });
    } catch (error) {
      console.warn("Failed to setup parameter monitoring listeners:", error);
    }
  }

  async handleParameterValueBatchRequest(payload: { parameter_names?: string[]; request_id?: string }): Promise<void> {
    const socket = this.ws;
    if (socket === null || !this._isConnected) {
      console.warn("[MOX] Cannot request parameter values: not connected");
      return;
    }
    const names = Array.isArray(payload?.parameter_names) ? payload.parameter_names : [];
    const batch = String(payload?.request_id ?? "");
    for (const name of names) {
      const envelope = buildEnvelope("ParameterValueRequest", { name }, parameterValueRequestId(batch, String(name)));
      try {
        await socket.send(JSON.stringify(envelope));
      } catch (error) {
        console.error(`[MOX] Failed to send parameter value request for ${name}:`, error);
      }
    }
  }

  async handleParameterValueResponse(message: Message): Promise<void> {
    const data: Data = isObject(message?.data) ? message.data : {};
    if (!isText(data.name) || data.name === "" || data.value === undefined || data.value === null) {
      console.warn("[MOX] Invalid parameter value response:", data);
      return;
    }
    const number = (v: unknown, fallback: number) => (typeof v === "number" ? v : fallback);
    try {
      await invoke("handle_mox_parameter_response", {
        parameterName: data.name,
        value: data.value,
        min: number(data.min, 0),
        max: number(data.max, 1),
        defaultValue: number(data.defaultValue, 0),
      });
    } catch (error) {
      console.error("[MOX] Failed to forward parameter value to backend:", error);
    }
  }
}

export const moxService = new MOXWebSocketService();
