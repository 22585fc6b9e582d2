// A fake VTube Studio public API server on 127.0.0.1 for end-to-end tests. It speaks the
// published envelope and field names for the requests and events the page uses, records every
// frame it receives, pushes events on demand and can misbehave in the ways real servers do.
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { Waiters } from "../waiters.mjs";

// `ws` is a development dependency of the end-to-end project.
const require = createRequire(new URL("../../../e2e/package.json", import.meta.url));
const { WebSocketServer } = require("ws");

export const ERROR = {
  JSONInvalid: 2,
  RequestIDInvalid: 5,
  RequestTypeUnknown: 7,
  RequestRequiresAuthetication: 8,
  TokenRequestDenied: 50,
  TokenRequestPluginIconInvalid: 54,
  AuthenticationTokenMissing: 100,
  ModelIDNotFound: 152,
  HotkeyIDNotFoundInModel: 202,
  CustomParamNameInvalid: 350,
  CustomParamValuesInvalid: 351,
  CustomParamExplanationTooLong: 353,
  CustomParamDefaultParamNameNotAllowed: 354,
  CustomParamLimitPerPluginExceeded: 355,
  CustomParamDeletionNotFound: 401,
  InjectDataNoDataProvided: 450,
  InjectDataValueInvalid: 451,
  InjectDataWeightInvalid: 452,
  InjectDataParamNameNotFound: 453,
  PostProcessingUpdateReqestCannotUpdateRightNow: 1200,
  InjectDataModeUnknown: 455,
  ParameterValueRequestParameterNotFound: 500,
  EventSubscriptionRequestEventTypeUnknown: 950,
};

const EVENTS = new Set([
  "TestEvent",
  "ModelLoadedEvent",
  "TrackingStatusChangedEvent",
  "BackgroundChangedEvent",
  "ModelConfigChangedEvent",
  "ModelMovedEvent",
  "ModelOutlineEvent",
  "HotkeyTriggeredEvent",
  "ModelAnimationEvent",
  "ItemEvent",
  "ModelClickedEvent",
  "PostProcessingEvent",
  "Live2DCubismEditorConnectedEvent",
]);

const DEFAULT_PARAMETERS = [
  { name: "FaceAngleX", addedBy: "VTube Studio", value: 0, min: -30, max: 30, defaultValue: 0 },
  { name: "MouthOpen", addedBy: "VTube Studio", value: 0, min: 0, max: 1, defaultValue: 0 },
];

/** Width and height of a Base64 PNG, or null when the text is not one. */
export function pngSize(base64) {
  try {
    const bytes = Buffer.from(base64, "base64");
    if (bytes.length < 24 || bytes.toString("latin1", 1, 4) !== "PNG" || bytes.toString("latin1", 12, 16) !== "IHDR") {
      return null;
    }
    return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
  } catch {
    return null;
  }
}

const inRange = (v) => typeof v === "number" && Number.isFinite(v) && v >= -1000000 && v <= 1000000;

export class FakeVTubeStudio {
  /**
   * Options: `strict` (refuse what the real server refuses), `tokenDelayMs` (how long the
   * "user" takes to allow the plugin).
   */
  constructor(options = {}) {
    this.strict = options.strict ?? true;
    this.tokenDelayMs = options.tokenDelayMs ?? 0;
    // `effectsWindowOpen`: post-processing updates are refused as while VTube Studio's windows are open.
    this.mode = { denyToken: false, refuseSession: false, stallHandshake: false, refuseCreations: false, effectsWindowOpen: false };
    // VTube Studio's limit of custom parameters per plugin.
    this.customParameterLimit = options.customParameterLimit ?? 100;
    this.frames = []; // every received frame: { client, at, text, message }
    this.granted = new Set();
    this.customParameters = new Map();
    this.model = { modelLoaded: true, modelName: "Fake Model", modelID: "fake-model-1" };
    this.models = [
      { modelLoaded: true, modelName: "Fake Model", modelID: "fake-model-1", vtsModelName: "Fake.vtube.json" },
      { modelLoaded: false, modelName: "Other Model", modelID: "fake-model-2", vtsModelName: "Other.vtube.json" },
    ];
    this.hotkeys = [
      { name: "Wave", type: "TriggerAnimation", description: "", file: "wave.motion3.json", hotkeyID: "hk-wave", keyCombination: [], onScreenButtonID: 1 },
      { name: "Smile", type: "ToggleExpression", description: "", file: "smile.exp3.json", hotkeyID: "hk-smile", keyCombination: [], onScreenButtonID: 2 },
    ];
    // The current model's expressions; `usedInHotkeys` as VTube Studio lists it ({name, id}).
    this.expressions = [
      { name: "smile", file: "smile.exp3.json", active: false, deactivateWhenKeyIsLetGo: false, autoDeactivateAfterSeconds: false, secondsRemaining: 0, usedInHotkeys: [{ name: "Smile", id: "hk-smile" }], parameters: [] },
    ];
    // Where MoveModelRequest puts the model; CurrentModelResponse reports it.
    this.modelPosition = { positionX: 0, positionY: 0, rotation: 0, size: 0 };
    // The post-processing state; `effects` in the published shape of `postProcessingEffects`.
    this.postProcessing = { supported: true, active: false, effects: [] };
    this.clients = new Set();
    this.stalled = new Set();
    this.nextClient = 1;
    this.nextToken = 1;
    this.waiters = new Waiters("fake VTube Studio");
  }

  async start() {
    this.http = createServer((_req, res) => {
      res.writeHead(426);
      res.end();
    });
    this.wss = new WebSocketServer({ noServer: true });
    this.http.on("upgrade", (req, socket, head) => {
      if (this.mode.stallHandshake) {
        // Accept TCP, read the upgrade request, never answer it.
        this.stalled.add(socket);
        socket.on("close", () => this.stalled.delete(socket));
        socket.on("error", () => {});
        return;
      }
      this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws));
    });
    await new Promise((resolve) => this.http.listen(0, "127.0.0.1", resolve));
    this.port = this.http.address().port;
    this.url = `ws://127.0.0.1:${this.port}`;
    return this;
  }

  async stop() {
    for (const c of this.clients) c.ws.terminate();
    for (const s of this.stalled) s.destroy();
    this.wss?.close();
    await new Promise((resolve) => (this.http ? this.http.close(() => resolve()) : resolve()));
    this.http = null;
  }

  accept(ws) {
    const client = { id: this.nextClient++, ws, authenticated: false, subscriptions: new Map(), closed: false };
    this.clients.add(client);
    ws.on("message", (raw, isBinary) => this.receive(client, raw, isBinary));
    ws.on("close", () => {
      client.closed = true;
      this.clients.delete(client);
      this.notify();
    });
    ws.on("error", () => {});
    this.notify();
  }

  // --- what the tests look at ---

  /** Frames received with this message type (every client unless one is named). */
  received(messageType, client) {
    return this.frames
      .filter((f) => f.message?.messageType === messageType && (client === undefined || f.client === client))
      .map((f) => f.message);
  }

  openClients() {
    return [...this.clients].filter((c) => !c.closed);
  }

  /** Resolves once `check()` is truthy (checked after every frame and connection change). */
  waitFor(check, timeoutMs = 10000, what = "condition") {
    return this.waiters.waitFor(check, timeoutMs, what);
  }

  waitForRequest(messageType, count = 1, timeoutMs = 10000) {
    return this.waitFor(() => {
      const got = this.received(messageType);
      return got.length >= count ? got : null;
    }, timeoutMs, `${count} x ${messageType}`);
  }

  notify() {
    this.waiters.notify();
  }

  // --- what the tests make it do ---

  /** Sends an event to every authenticated client subscribed to it (all of them with `force`). */
  pushEvent(eventName, data, { force = false } = {}) {
    let sent = 0;
    for (const c of this.openClients()) {
      if (!c.authenticated) continue;
      if (!force && !c.subscriptions.has(eventName)) continue;
      this.send(c, { messageType: eventName, requestID: "", data });
      sent++;
    }
    return sent;
  }

  /** The event VTube Studio sends when a hotkey fires, to every client whose subscription admits it. */
  hotkeyTriggered(hotkey, byApi) {
    const data = {
      hotkeyID: hotkey.hotkeyID,
      hotkeyName: hotkey.name,
      hotkeyAction: hotkey.type,
      hotkeyFile: hotkey.file,
      hotkeyTriggeredByAPI: byApi,
      modelID: this.model.modelID,
      modelName: this.model.modelName,
      isLive2DItem: false,
    };
    for (const c of this.openClients()) {
      const config = c.authenticated ? c.subscriptions.get("HotkeyTriggeredEvent") : undefined;
      if (!config) continue;
      if (config.onlyForAction && config.onlyForAction !== hotkey.type) continue;
      if (byApi && config.ignoreHotkeysTriggeredByAPI) continue;
      this.send(c, { messageType: "HotkeyTriggeredEvent", requestID: "", data });
    }
  }

  /** An animation event of the current model, as VTube Studio sends it. */
  animationEvent({ name, eventType = "Start", length = 1, idle = false }) {
    return this.pushEvent("ModelAnimationEvent", {
      animationEventType: eventType,
      animationEventTime: eventType === "End" ? length : 0,
      animationEventData: eventType === "Start" ? "Anim_Start" : eventType === "End" ? "Anim_End" : "",
      animationName: name,
      animationLength: length,
      isIdleAnimation: idle,
      modelID: this.model.modelID,
      modelName: this.model.modelName,
      isLive2DItem: false,
    });
  }

  moveModel(data) {
    for (const key of ["positionX", "positionY", "rotation", "size"]) {
      if (typeof data[key] !== "number") continue;
      this.modelPosition[key] = data.valuesAreRelativeToModel ? this.modelPosition[key] + data[key] : data[key];
    }
  }

  /** Applies `postProcessingValues` by `configID` (the entries' enumID); an effect is active while its activation entry is not 0. */
  updatePostProcessing(data) {
    this.postProcessing.active = data.postProcessingOn !== false;
    if (!data.setPostProcessingValues) return;
    const values = new Map((data.postProcessingValues ?? []).map((v) => [v.configID, String(v.configValue)]));
    for (const effect of this.postProcessing.effects) {
      for (const entry of effect.configEntries) {
        const text = values.get(entry.enumID);
        if (text === undefined && !data.setAllOtherValuesToDefault) continue;
        const type = String(entry.type).toLowerCase();
        if (type === "float") entry.floatValue = text === undefined ? entry.floatDefault : Number(text);
        else if (type === "int") entry.intValue = text === undefined ? entry.intDefault : Number.parseInt(text, 10);
        else if (type === "bool") entry.boolValue = text === undefined ? entry.boolDefault : text.toLowerCase() === "true";
        else if (type === "color") entry.colorValue = text === undefined ? entry.colorDefault : text;
        else entry.stringValue = text === undefined ? entry.stringDefault : text;
      }
      const activation = effect.configEntries.find((e) => e.activationConfig);
      if (activation) effect.effectIsActive = Number(activation.floatValue) !== 0;
    }
  }

  /** Drops every connection without a close frame. */
  dropAll() {
    for (const c of this.openClients()) c.ws.terminate();
  }

  /** Closes every connection with a close frame. */
  closeAll(code = 1001, reason = "VTube Studio closed") {
    for (const c of this.openClients()) c.ws.close(code, reason);
  }

  sendGarbage(text = "{this is not json") {
    for (const c of this.openClients()) c.ws.send(text);
  }

  // --- the API ---

  send(client, { messageType, requestID, data }) {
    if (client.ws.readyState !== 1) return;
    client.ws.send(
      JSON.stringify({
        apiName: "VTubeStudioPublicAPI",
        apiVersion: "1.0",
        timestamp: Date.now(),
        requestID,
        messageType,
        data,
      }),
    );
  }

  error(client, requestID, errorID, message) {
    this.send(client, { messageType: "APIError", requestID, data: { errorID, message } });
  }

  receive(client, raw, isBinary) {
    const text = isBinary ? null : raw.toString("utf8");
    let message = null;
    try {
      message = text === null ? null : JSON.parse(text);
    } catch {
      message = null;
    }
    this.frames.push({ client: client.id, at: Date.now(), text, message });
    try {
      this.answer(client, message);
    } finally {
      this.notify();
    }
  }

  answer(client, m) {
    if (!m || typeof m !== "object") return this.error(client, "", ERROR.JSONInvalid, "JSON invalid.");
    const id = m.requestID ?? "";
    if (this.strict && (typeof id !== "string" || id.length < 1 || id.length > 64 || !/^[\x20-\x7e]*$/.test(id))) {
      return this.error(client, "", ERROR.RequestIDInvalid, "Request ID has to be between 1 and 64 ASCII characters.");
    }
    const data = m.data ?? {};
    const reply = (messageType, payload) => this.send(client, { messageType, requestID: id, data: payload });
    const fail = (errorID, message) => this.error(client, id, errorID, message);

    switch (m.messageType) {
      case "APIStateRequest":
        return reply("APIStateResponse", { active: true, vTubeStudioVersion: "1.28.0", currentSessionAuthenticated: client.authenticated });
      case "AuthenticationTokenRequest": {
        if (this.strict && data.pluginIcon !== undefined) {
          const size = pngSize(String(data.pluginIcon));
          if (!size || size.width !== 128 || size.height !== 128) {
            return fail(ERROR.TokenRequestPluginIconInvalid, "Plugin icon has to be a 128x128 PNG or JPG.");
          }
        }
        if (this.mode.denyToken) return fail(ERROR.TokenRequestDenied, "User has denied API access for your plugin.");
        const token = `fake-token-${this.nextToken++}`;
        this.granted.add(token);
        setTimeout(() => reply("AuthenticationTokenResponse", { authenticationToken: token }), this.tokenDelayMs);
        return;
      }
      case "AuthenticationRequest": {
        if (!data.authenticationToken) return fail(ERROR.AuthenticationTokenMissing, "Authentication token missing.");
        const ok = !this.mode.refuseSession && this.granted.has(data.authenticationToken);
        client.authenticated = ok;
        return reply("AuthenticationResponse", {
          authenticated: ok,
          reason: ok ? "Token valid. The plugin is authenticated for the duration of this session." : "Token invalid. Please request a new one.",
        });
      }
      default:
        break;
    }
    if (!client.authenticated) {
      return fail(ERROR.RequestRequiresAuthetication, "This request requires authentication.");
    }

    switch (m.messageType) {
      case "EventSubscriptionRequest": {
        if (!EVENTS.has(data.eventName)) return fail(ERROR.EventSubscriptionRequestEventTypeUnknown, "Unknown event.");
        if (data.subscribe) client.subscriptions.set(data.eventName, data.config ?? {});
        else client.subscriptions.delete(data.eventName);
        return reply("EventSubscriptionResponse", {
          subscribedEventCount: client.subscriptions.size,
          subscribedEvents: [...client.subscriptions.keys()],
        });
      }
      case "CurrentModelRequest":
        return reply("CurrentModelResponse", {
          ...this.model,
          vtsModelName: "Fake.vtube.json",
          vtsModelIconName: "",
          live2DModelName: "Fake.model3.json",
          modelLoadTime: 100,
          timeSinceModelLoaded: 1000,
          numberOfLive2DParameters: 10,
          numberOfLive2DArtmeshes: 10,
          hasPhysicsFile: false,
          numberOfTextures: 1,
          textureResolution: 1024,
          modelPosition: { ...this.modelPosition },
        });
      case "AvailableModelsRequest":
        return reply("AvailableModelsResponse", { numberOfModels: this.models.length, availableModels: this.models });
      case "HotkeysInCurrentModelRequest":
        return reply("HotkeysInCurrentModelResponse", {
          modelLoaded: true,
          modelName: this.model.modelName,
          modelID: data.modelID ?? this.model.modelID,
          availableHotkeys: this.hotkeys,
        });
      case "HotkeyTriggerRequest": {
        const hotkey = this.hotkeys.find((h) => h.hotkeyID === data.hotkeyID || h.name === data.hotkeyID);
        if (!hotkey) return fail(ERROR.HotkeyIDNotFoundInModel, "Hotkey not found in model.");
        if (hotkey.type === "ToggleExpression") {
          for (const e of this.expressions) if (e.file === hotkey.file) e.active = !e.active;
        }
        this.hotkeyTriggered(hotkey, true);
        return reply("HotkeyTriggerResponse", { hotkeyID: hotkey.hotkeyID });
      }
      case "ExpressionStateRequest": {
        const file = typeof data.expressionFile === "string" ? data.expressionFile : "";
        const expressions = this.expressions
          .filter((e) => file === "" || e.file === file)
          .map(({ usedInHotkeys, parameters, ...e }) => (data.details ? { ...e, usedInHotkeys, parameters } : e));
        return reply("ExpressionStateResponse", { modelLoaded: true, modelName: this.model.modelName, modelID: this.model.modelID, expressions });
      }
      case "ModelLoadRequest": {
        const chosen = this.models.find((x) => x.modelID === data.modelID);
        if (!chosen) return fail(ERROR.ModelIDNotFound, "Model ID not found.");
        // VTube Studio answers, then announces the model once it has loaded.
        for (const x of this.models) x.modelLoaded = x === chosen;
        this.model = { modelLoaded: true, modelName: chosen.modelName, modelID: chosen.modelID };
        reply("ModelLoadResponse", { modelID: data.modelID });
        this.pushEvent("ModelLoadedEvent", { modelLoaded: true, modelName: chosen.modelName, modelID: chosen.modelID });
        return;
      }
      case "MoveModelRequest":
        this.moveModel(data);
        return reply("MoveModelResponse", {});
      case "PostProcessingListRequest":
        return reply("PostProcessingListResponse", {
          postProcessingSupported: this.postProcessing.supported,
          postProcessingActive: this.postProcessing.active,
          postProcessingEffects: data.fillPostProcessingEffectsArray ? this.postProcessing.effects : [],
          postProcessingPresets: [],
        });
      case "PostProcessingUpdateRequest": {
        if (this.mode.effectsWindowOpen) {
          return fail(ERROR.PostProcessingUpdateReqestCannotUpdateRightNow, "Cannot update post-processing when windows are open.");
        }
        this.updatePostProcessing(data);
        const activeEffectCount = this.postProcessing.effects.filter((e) => e.effectIsActive).length;
        reply("PostProcessingUpdateResponse", { postProcessingActive: this.postProcessing.active, presetIsActive: false, activePreset: "", activeEffectCount });
        this.pushEvent("PostProcessingEvent", { currentOnState: this.postProcessing.active, currentPreset: "" });
        return;
      }
      case "ParameterCreationRequest": {
        const name = data.parameterName;
        // 4 to 32 letters and digits, as published, and "_", which plugins' names such as "KLVN_…" hold.
        if (this.strict && (typeof name !== "string" || !/^[A-Za-z0-9_]{4,32}$/.test(name))) {
          return fail(ERROR.CustomParamNameInvalid, "Custom parameter name invalid.");
        }
        if (this.mode.refuseCreations) {
          return fail(ERROR.CustomParamNameInvalid, "Custom parameter name invalid.");
        }
        if (this.strict && DEFAULT_PARAMETERS.some((d) => d.name === name)) {
          return fail(ERROR.CustomParamDefaultParamNameNotAllowed, "Custom parameters cannot use the names of default parameters.");
        }
        if (this.strict && typeof data.explanation === "string" && data.explanation.length >= 256) {
          return fail(ERROR.CustomParamExplanationTooLong, "Explanation too long.");
        }
        if (this.strict && !(inRange(data.min) && inRange(data.max) && inRange(data.defaultValue))) {
          return fail(ERROR.CustomParamValuesInvalid, "Min, max and default values have to be between -1000000 and 1000000.");
        }
        if (!this.customParameters.has(name) && this.customParameters.size >= this.customParameterLimit) {
          return fail(ERROR.CustomParamLimitPerPluginExceeded, "Plugin has reached the limit of custom parameters.");
        }
        this.customParameters.set(name, { name, addedBy: "Kelvane", value: data.defaultValue ?? 0, min: data.min, max: data.max, defaultValue: data.defaultValue });
        return reply("ParameterCreationResponse", { parameterName: name });
      }
      case "ParameterDeletionRequest": {
        if (!this.customParameters.delete(data.parameterName)) {
          return fail(ERROR.CustomParamDeletionNotFound, "Cannot delete parameter because no custom parameter with this name exists.");
        }
        return reply("ParameterDeletionResponse", { parameterName: data.parameterName });
      }
      case "InputParameterListRequest":
        return reply("InputParameterListResponse", {
          ...this.model,
          customParameters: [...this.customParameters.values()],
          defaultParameters: DEFAULT_PARAMETERS,
        });
      case "ParameterValueRequest": {
        const p = this.customParameters.get(data.name) ?? DEFAULT_PARAMETERS.find((d) => d.name === data.name);
        if (!p) return fail(ERROR.ParameterValueRequestParameterNotFound, "Parameter not found.");
        return reply("ParameterValueResponse", { ...p });
      }
      case "InjectParameterDataRequest": {
        const values = data.parameterValues;
        if (!Array.isArray(values) || values.length === 0) return fail(ERROR.InjectDataNoDataProvided, "No data provided.");
        if (data.mode !== undefined && data.mode !== "set" && data.mode !== "add") return fail(ERROR.InjectDataModeUnknown, "Mode unknown.");
        for (const v of values) {
          const known = this.customParameters.get(v.id) ?? DEFAULT_PARAMETERS.find((d) => d.name === v.id);
          if (this.strict && !known) return fail(ERROR.InjectDataParamNameNotFound, `Parameter ${v.id} not found.`);
          if (this.strict && !inRange(v.value)) return fail(ERROR.InjectDataValueInvalid, "Value out of range.");
          if (this.strict && v.weight !== undefined && !(typeof v.weight === "number" && v.weight >= 0 && v.weight <= 1)) {
            return fail(ERROR.InjectDataWeightInvalid, "Weight has to be between 0 and 1.");
          }
          if (known) known.value = v.value;
        }
        return reply("InjectParameterDataResponse", {});
      }
      default:
        return fail(ERROR.RequestTypeUnknown, "Request type unknown.");
    }
  }
}

export async function startFakeVTubeStudio(options) {
  return new FakeVTubeStudio(options).start();
}

// Standalone: `node fake_vts.mjs [port]` serves until stopped, for trying the page by hand.
if (import.meta.url === `file://${process.argv[1]}`) {
  const fake = new FakeVTubeStudio();
  await fake.start();
  console.log(`fake VTube Studio at ${fake.url}`);
}
