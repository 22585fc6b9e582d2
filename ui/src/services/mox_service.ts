import { PLUGIN_ICON_BASE64 } from "../assets/plugin_icon";
import { invoke, listen } from "../platform";
import { loadSecret, saveSecret } from "../platform/credentials";
import { PageWebSocket, type WebSocketMessage } from "../platform/websocket";
import { useMoxConnectionStore } from "./mox_connection_state";
import { EventEmitter } from "./event_emitter";
import { isObject, isText, messageHandlers, type Data, type Message } from "./mox_messages";
import {
  RequestIds,
  UNSUBSCRIBE_ON_DISCONNECT,
  buildEnvelope,
  formatWebSocketUrl,
  moveModelData,
  parameterValueRequestId,
  postProcessingUpdateData,
} from "./mox_requests";
import { cleanupDependentServices, startSession, type SessionRun } from "./mox_session";
import { TOKENS_KEY, TOKEN_KEY, decodeTokens, encodeTokens, tokenAddress } from "./mox_tokens";
import { nameTable } from "./name_table";
import type { AnimationState, MessageTarget, ModelPosition, MoxModel, PostProcessingData } from "./mox_types";
import { sessionSteps } from "./session_services";

export const CONFIG_KEY = "plugin_config.json";
export const WAS_CONNECTED_KEY = "mox_was_connected";
export const OPEN_TIMEOUT_MS = 5000;
const POST_PROCESSING_UPDATE = "PostProcessingUpdate";
export const TIMEOUT_TEXT = "Connection timeout - Could not connect to VTube Studio within 5 seconds";

export type { ModelPosition } from "./mox_types";

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** One attempt's authentication, from the socket's opening to the session's acceptance. */
interface Attempt {
  refusals: number;
  tokenRequestId: string | null;
  sessionRequestId: string | null;
}

/**
 * Where the link to VTube Studio stands; each phase holds what only it has. An attempt's steps
 * after each wait go on only while its own opening phase is still the current one.
 */
type Phase =
  | { name: "idle" }
  | { name: "opening" }
  | { name: "authenticating"; socket: PageWebSocket; attempt: Attempt }
  | { name: "connected"; socket: PageWebSocket }
  /** A manual disconnect's clean-up, with the socket still open for the unsubscriptions. */
  | { name: "closing"; socket: PageWebSocket; connected: boolean };

const IDLE: Phase = { name: "idle" };

/** The page's one link to VTube Studio's public API, over the shell's WebSocket client. */
export class MOXWebSocketService extends EventEmitter implements MessageTarget {
  private phase: Phase = IDLE;
  connectionTimeout: ReturnType<typeof setTimeout> | null = null;
  authToken: string | null = null;
  pluginName = "Kelvane";
  pluginDeveloper = "Ossamere";
  moxUrl = "ws://localhost:8001";
  configFile = CONFIG_KEY;
  modelName = "";
  modelId = "";
  modelPosition: ModelPosition | null = null;
  /** Hotkey lists by VTube Studio's model id. */
  hotkeys: Record<string, unknown[]> = nameTable();
  models: MoxModel[] = [];
  expressions: unknown[] = [];
  animationState: AnimationState | null = null;
  postProcessingData: PostProcessingData | null = null;

  /** Granted tokens by address (`tokenAddress`); `authToken` is the one of `moxUrl`. */
  readonly tokens = new Map<string, string>();
  /** The outstanding hotkey request, so that the model list does not ask for the same list again. */
  hotkeyRequest: { modelID: string; requestID: string } | null = null;
  private ids = new RequestIds();
  /** A token an earlier version left in the record, kept there until the credential store holds it. */
  private legacyToken: string | null = null;
  private tokensReadable = true;
  private lostSessionCleanup: Promise<void> = Promise.resolve();
  /** The accepted session's start-up, which its clean-up ends. */
  private session: SessionRun | null = null;
  private configLoaded: Promise<void>;

  constructor() {
    super();
    this.maxListeners = 20;
    this.configLoaded = this.loadConfig();
    void this.setupParameterMonitoringListeners();
  }

  get isConnected(): boolean {
    return this.linked();
  }

  /** The open socket, from its opening until the connection ends. */
  get ws(): PageWebSocket | null {
    return "socket" in this.phase ? this.phase.socket : null;
  }

  /** Whether VTube Studio has accepted the session on the open socket. */
  private linked(): boolean {
    const p = this.phase;
    return p.name === "connected" || (p.name === "closing" && p.connected);
  }

  private currentAttempt(): Attempt | null {
    return this.phase.name === "authenticating" ? this.phase.attempt : null;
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
    let legacy: string | null = null;
    const text = localStorage.getItem(CONFIG_KEY);
    if (text !== null) {
      try {
        const record = JSON.parse(text) as Data;
        if (!isObject(record)) throw new Error("not an object");
        if (isText(record.mox_url) && record.mox_url) recordUrl = record.mox_url;
        else if (isText(record.api_url) && record.api_url) recordUrl = record.api_url;
        else if (isText(record.port) && record.port) recordUrl = `ws://localhost:${record.port}`;
        if (recordUrl) this.moxUrl = recordUrl;
        if (isText(record.authenticationToken) && record.authenticationToken) legacy = record.authenticationToken;
      } catch {
        console.warn("No configuration file found. Proceeding without loading.");
      }
    }
    // The plain token belongs to the address of the record, written with it at each grant.
    const recorded = tokenAddress(this.moxUrl);
    try {
      for (const [address, token] of decodeTokens(await loadSecret(TOKENS_KEY))) this.tokens.set(address, token);
    } catch (error) {
      this.tokensReadable = false;
      console.warn("Failed to load the session tokens from the credential store:", errorText(error));
    }
    try {
      const token = await loadSecret(TOKEN_KEY);
      if (token && recorded) this.tokens.set(recorded, token);
    } catch (error) {
      console.warn("Failed to load the session token from the credential store:", errorText(error));
    }
    if (legacy !== null && recorded) {
      // An earlier version kept the token in web storage: move it to the credential store.
      this.tokens.set(recorded, legacy);
      this.legacyToken = legacy;
      await this.storeTokens(legacy).catch((error) =>
        console.error("Failed to move the session token to the credential store:", errorText(error)),
      );
    }
    this.authToken = this.tokenFor(this.moxUrl);
  }

  tokenFor(url: string): string | null {
    const address = tokenAddress(url);
    return (address && this.tokens.get(address)) || null;
  }

  saveConfig(): void {
    const url = new URL(this.moxUrl);
    const port = url.port === "" ? "8001" : url.port;
    const record: Data = { mox_url: this.moxUrl, port };
    if (this.legacyToken !== null) record.authenticationToken = this.legacyToken;
    localStorage.setItem(CONFIG_KEY, JSON.stringify(record));
    const token = this.authToken;
    if (token) {
      this.storeTokens(token).catch((error) =>
        console.error("Failed to save the session token to the credential store:", errorText(error)),
      );
    }
  }

  /** Saves `token` as the recorded address's and every address's tokens; rejects when a save fails. */
  private async storeTokens(token: string): Promise<void> {
    await saveSecret(TOKEN_KEY, token);
    // Without a readable map, writing one would drop the tokens of the other addresses.
    if (this.tokensReadable) await saveSecret(TOKENS_KEY, encodeTokens(this.tokens));
    if (this.legacyToken === null) return;
    this.legacyToken = null;
    let record: unknown = null;
    try {
      record = JSON.parse(localStorage.getItem(CONFIG_KEY) ?? "null");
    } catch {
      return;
    }
    if (isObject(record) && "authenticationToken" in record) {
      const { authenticationToken: _moved, ...rest } = record;
      localStorage.setItem(CONFIG_KEY, JSON.stringify(rest));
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
    if (this.phase.name !== "idle") {
      console.log("Already connected or connecting.");
      return;
    }
    const opening: Phase = { name: "opening" };
    this.phase = opening;
    const current = () => this.phase === opening;
    // A lost session's services must be down before a new session brings them up again.
    await this.lostSessionCleanup;
    if (!current()) return;
    if (url !== undefined) this.moxUrl = formatWebSocketUrl(url);
    const target = this.moxUrl;
    this.authToken = this.tokenFor(target);
    this.ids = new RequestIds();
    this.hotkeyRequest = null;
    useMoxConnectionStore.getState().setConnecting();

    this.stopTimeout();
    this.connectionTimeout = setTimeout(() => {
      this.connectionTimeout = null;
      if (!current()) return;
      console.error("Connection timeout after 5 seconds");
      this.handleConnectionFailure(TIMEOUT_TEXT);
    }, OPEN_TIMEOUT_MS);

    let socket: PageWebSocket;
    try {
      socket = await PageWebSocket.connect(target);
    } catch (error) {
      if (!current()) return;
      console.error("WebSocket connection error:", error);
      this.handleConnectionFailure(`Failed to connect: ${errorText(error)}`);
      return;
    }
    if (!current()) {
      // This attempt timed out or was cancelled while the socket opened.
      socket.disconnect().catch((error) => console.warn("Failed to close a socket that opened too late:", error));
      return;
    }
    this.phase = { name: "authenticating", socket, attempt: { refusals: 0, tokenRequestId: null, sessionRequestId: null } };
    socket.addListener((message) => this.onSocketMessage(socket, message));
    console.log("WebSocket connection opened, starting authentication...");
    this.stopTimeout();
    this.authenticate();
  }

  private authenticate(): void {
    if (this.authToken) this.requestAuthenticateSession();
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
    const socket = this.ws;
    this.phase = IDLE;
    const store = useMoxConnectionStore.getState();
    store.setConnectionError(text);
    store.setDisconnected();
    socket?.disconnect().catch((error) => console.warn("Error disconnecting WebSocket:", error));
  }

  // Neither way of disconnecting drops the service's listeners: they belong to the panels and stores
  // that registered them, which must keep hearing the next connection and remove their own.

  async handleUnexpectedDisconnection(reason: string): Promise<void> {
    console.log("MOX Service: Handling unexpected disconnection -", reason);
    this.phase = IDLE;
    this.postProcessingData = null;
    this.saveConnectionState(false);
    // The clean-up logs each of its own failures; this only keeps the next connect waiting for it.
    this.lostSessionCleanup = cleanupDependentServices(this.takeSession()).catch((error) =>
      console.error("[MOX] Dependent services cleanup failed:", error),
    );
    useMoxConnectionStore.getState().setDisconnected();
    console.log("MOX Service: Disconnected state updated");
  }

  async disconnect(): Promise<void> {
    console.log("MOX Service: Manual disconnect requested");
    this.stopTimeout();
    // An attempt still opening is cancelled: its socket is closed as soon as it opens. An open
    // socket stays for the unsubscriptions until the clean-up below has run.
    const open = this.ws;
    this.phase = open ? { name: "closing", socket: open, connected: this.linked() } : IDLE;
    // The session's start-up begins no further step from here on.
    const session = this.takeSession();
    session?.markEnded();
    if (this.linked()) {
      try {
        await this.unsubscribeAllEvents();
        await new Promise((r) => setTimeout(r, 100));
      } catch (error) {
        console.warn("Failed to unsubscribe from events:", error);
      }
    }
    try {
      sessionSteps().cleanupHotkeyTimers();
    } catch (error) {
      console.warn("Failed to cleanup hotkey timers:", error);
    }
    await this.lostSessionCleanup;
    await cleanupDependentServices(session);
    const store = useMoxConnectionStore.getState();
    const socket = this.ws;
    if (socket !== null) {
      console.log("MOX Service: Closing WebSocket connection");
      try {
        await socket.disconnect();
      } catch (error) {
        console.error("Error disconnecting WebSocket:", error);
      }
      if (this.ws === socket) this.phase = IDLE;
      this.saveConnectionState(false);
      console.log("MOX Service: WebSocket connection closed, updating disconnected state");
      this.postProcessingData = null;
      store.setDisconnected();
    } else {
      console.log("MOX Service: No active WebSocket, setting disconnected state");
      this.saveConnectionState(false);
      store.setDisconnected();
    }
  }

  private takeSession(): SessionRun | null {
    const run = this.session;
    this.session = null;
    return run;
  }

  // --- requests ---

  sendRequest(messageType: string, data?: Data, requestID?: string): string | null {
    const socket = this.ws;
    if (socket === null) {
      console.error("WebSocket is not connected");
      return null;
    }
    const id = requestID ?? this.ids.next("Kelvane");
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
    const attempt = this.currentAttempt();
    if (attempt) attempt.tokenRequestId = id;
  }

  requestAuthenticateSession(): void {
    const id = this.sendRequest("AuthenticationRequest", {
      pluginName: this.pluginName,
      pluginDeveloper: this.pluginDeveloper,
      authenticationToken: this.authToken,
    });
    const attempt = this.currentAttempt();
    if (attempt) attempt.sessionRequestId = id;
  }

  requestHotkeys(modelID: string): void {
    const requestID = this.sendRequest("HotkeysInCurrentModelRequest", { modelID });
    this.hotkeyRequest = requestID === null ? null : { modelID, requestID };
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
    this.sendRequest("ModelLoadRequest", { modelID }, this.ids.next("ModelLoad"));
  }

  requestPostProcessingList(): void {
    if (this.ws === null) return;
    this.sendRequest("PostProcessingListRequest", {
      fillPostProcessingPresetsArray: true,
      fillPostProcessingEffectsArray: true,
      effectIDFilter: [],
    });
  }

  /** The request's id, which a refusal ("postProcessingRefused") carries; null when nothing was sent. */
  updatePostProcessing(options: Data = {}): string | null {
    const id = this.ids.next(POST_PROCESSING_UPDATE);
    return this.sendRequest("PostProcessingUpdateRequest", postProcessingUpdateData(options), id);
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
      this.ids.next(`EventSub_${eventName}`),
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
      this.ids.next(`EventUnsub_${eventName}`),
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
    if (!isObject(message) || !isText(message.messageType)) return;
    messageHandlers.get(message.messageType)?.(this, isObject(message.data) ? message.data : {}, message);
  }

  /** Writes one request straight to the socket; with no socket nothing is sent. */
  async send(text: string): Promise<void> {
    await this.ws?.send(text);
  }

  /** A request id no other request of this connection has. */
  requestId(prefix: string): string {
    return this.ids.next(prefix);
  }

  onTokenGranted(data: Data): void {
    if (!isText(data.authenticationToken) || data.authenticationToken === "") return;
    this.authToken = data.authenticationToken;
    const address = tokenAddress(this.moxUrl);
    if (address) this.tokens.set(address, this.authToken);
    this.saveConfig();
    this.requestAuthenticateSession();
  }

  onSessionAnswer(data: Data): void {
    if (data.authenticated === true) {
      console.log("Authentication successful!");
      const socket = this.ws;
      if (socket) this.phase = { name: "connected", socket };
      this.saveConnectionState(true);
      useMoxConnectionStore.getState().setConnected();
      this.session = startSession(this);
      return;
    }
    console.error("Authentication failed:", data.reason);
    const attempt = this.currentAttempt();
    if (attempt && ++attempt.refusals >= 2) {
      // A token VTube Studio has just granted is refused too: asking again would only loop.
      this.handleConnectionFailure(`Authentication failed: ${isText(data.reason) ? data.reason : "session refused"}`);
      return;
    }
    this.requestAuthenticationToken();
  }

  onApiError(message: Message, data: Data): void {
    const id = isText(message.requestID) ? message.requestID : "";
    if (this.hotkeyRequest?.requestID === id) this.hotkeyRequest = null;
    if (id.includes("DeleteCustomParam") && isText(data.message) && data.message.includes("because no custom parameter with this name exists")) {
      console.debug("Expected parameter deletion error (parameter not found):", data.message);
    } else {
      console.error("API Error:", data.message);
    }
    if (id.includes("ModelLoad")) this.emit("modelLoadFailed", data.message);
    if (id.startsWith(`${POST_PROCESSING_UPDATE}_`)) {
      const refusal = { requestID: id, errorID: data.errorID, message: isText(data.message) ? data.message : "" };
      this.emit("postProcessingRefused", refusal);
    }
    const attempt = this.currentAttempt();
    if (attempt && id !== "" && (id === attempt.tokenRequestId || id === attempt.sessionRequestId)) {
      // The user denied access, or VTube Studio refused the request: end the attempt visibly.
      this.handleConnectionFailure(`Authentication failed: ${isText(data.message) ? data.message : "request refused"}`);
    }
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
    if (socket === null || !this.linked()) {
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
