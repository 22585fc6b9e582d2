// What the connection service does with each answer and event of VTube Studio, by message type.
import { useMoxConnectionStore } from "./mox_connection_state";
import { loadParameterRelay } from "./mox_session";
import type { Data, Message, MessageTarget, ModelPosition, MoxModel } from "./mox_types";

export type { Data, Message } from "./mox_types";

type Handler = (svc: MessageTarget, data: Data, message: Message) => void;

export const isText = (v: unknown): v is string => typeof v === "string";
export const isObject = (v: unknown): v is Data => typeof v === "object" && v !== null && !Array.isArray(v);

/** The four numbers of a model position; none unless every one is a finite number. */
function positionOf(p: unknown): ModelPosition | null {
  if (!isObject(p)) return null;
  const { positionX, positionY, rotation, size } = p;
  const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
  if (!finite(positionX) || !finite(positionY) || !finite(rotation) || !finite(size)) return null;
  return { positionX, positionY, rotation, size };
}

export function onHotkeyList(svc: MessageTarget, data: Data): void {
  if (svc.hotkeyRequest?.modelID === data.modelID) svc.hotkeyRequest = null;
  if (!isText(data.modelID) || !Array.isArray(data.availableHotkeys)) return;
  // Defined, not assigned: a model id "__proto__" would otherwise replace the object's prototype.
  Object.defineProperty(svc.hotkeys, data.modelID, {
    value: data.availableHotkeys,
    writable: true,
    enumerable: true,
    configurable: true,
  });
  svc.emit("hotkeysUpdated", svc.hotkeys);
}

export function onModelList(svc: MessageTarget, data: Data): void {
  if (!Array.isArray(data.availableModels)) return;
  svc.models = data.availableModels as MoxModel[];
  useMoxConnectionStore.getState().updateModels(svc.models);
  // At start-up the current model's answer has usually asked for this list already.
  if (svc.modelId && svc.hotkeyRequest?.modelID !== svc.modelId) svc.requestHotkeys(svc.modelId);
}

export function onCurrentModel(svc: MessageTarget, data: Data): void {
  const name = isText(data.modelName) ? data.modelName : "";
  const id = isText(data.modelID) ? data.modelID : "";
  const changed = id !== svc.modelId;
  svc.modelName = name;
  svc.modelId = id;
  useMoxConnectionStore.getState().updateModelInfo(name, id);
  if (changed && id !== "") svc.requestHotkeys(id);
  const p = data.modelPosition;
  const position = positionOf(p);
  if (position) {
    console.log("MOXService: Updating model position:", p);
    svc.modelPosition = position;
    console.log("MOXService: Emitting modelPositionUpdated event");
    svc.emit("modelPositionUpdated", svc.modelPosition);
  } else {
    console.log("MOXService: No modelPosition in response data");
  }
}

export function onAnimation(svc: MessageTarget, data: Data): void {
  if (!("animationName" in data && "animationEventType" in data && "animationLength" in data && "isIdleAnimation" in data))
    return;
  svc.animationState = {
    name: data.animationName,
    eventType: data.animationEventType,
    animationLength: data.animationLength,
    isIdleAnimation: data.isIdleAnimation,
  };
  svc.emit("animationStateUpdated", svc.animationState);
}

export function onExpressions(svc: MessageTarget, data: Data): void {
  if (!Array.isArray(data.expressions)) return;
  svc.expressions = data.expressions;
  svc.emit("expressionsUpdated", svc.expressions);
}

export function onPostProcessingList(svc: MessageTarget, data: Data): void {
  svc.postProcessingData = {
    effects: data.postProcessingEffects ?? [],
    supported: data.postProcessingSupported ?? false,
    active: data.postProcessingActive ?? false,
    fullData: data,
  };
  svc.emit("postProcessingUpdated", svc.postProcessingData);
}

export function onHotkeyTriggered(svc: MessageTarget, data: Data): void {
  svc.requestExpressionState();
  svc.emit("hotkeyTriggered", data);
}

export function onItemEvent(_svc: MessageTarget, data: Data): void {
  const position = data.itemPosition;
  if (!("itemEventType" in data && "itemInstanceID" in data && "itemFileName" in data)) return;
  if (!isObject(position) || !("x" in position && "y" in position)) return;
  const { itemEventType, itemInstanceID, itemFileName } = data;
  console.log("[MOX] Item event:", { itemEventType, itemInstanceID, itemFileName, itemPosition: position });
}

export function onPostProcessingEvent(svc: MessageTarget, data: Data): void {
  console.log("PostProcessingEvent received:", data);
  svc.emit("postProcessingEvent", data);
}

export function onModelConfigChanged(svc: MessageTarget): void {
  if (!svc.modelId) return;
  console.log("Model config changed, refreshing hotkeys...");
  svc.requestHotkeys(svc.modelId);
}

export function onSubscriptionAnswer(_svc: MessageTarget, data: Data): void {
  if (data.subscribedEventCount === undefined) return;
  console.log(`Successfully subscribed to ${String(data.subscribedEventCount)} events`);
}

export function onModelLoaded(svc: MessageTarget, data: Data): void {
  if (data.modelLoaded !== true) return;
  svc.requestCurrentModel();
  svc.requestExpressionState();
  svc.emit("modelLoaded", {
    modelLoaded: data.modelLoaded,
    modelName: isText(data.modelName) ? data.modelName : "",
    modelId: isText(data.modelID) ? data.modelID : "",
  });
}

export function onModelMoved(svc: MessageTarget, data: Data): void {
  const position = positionOf(data.modelPosition);
  if (!("modelID" in data && "modelName" in data) || !position) return;
  svc.modelPosition = position;
  svc.emit("modelPositionUpdated", svc.modelPosition);
}

export function onTrackingStatus(svc: MessageTarget, data: Data): void {
  const { faceFound, leftHandFound, rightHandFound } = data;
  if (typeof faceFound !== "boolean" || typeof leftHandFound !== "boolean" || typeof rightHandFound !== "boolean")
    return;
  const status = { faceFound, leftHandFound, rightHandFound };
  svc.emit("trackingStatusChanged", status);
  console.log("[MOX] Tracking status changed:", status);
}

/** The parameter relay's answers go to the relay module, loaded on first use. */
function toParameterRelay(logLine: string | null): Handler {
  return (_svc, data, message) => {
    if (logLine !== null) console.log(logLine, data);
    const messageType = String(message.messageType);
    loadParameterRelay()
      .then((relay) => relay.handleMOXResponse(messageType, data))
      .catch((error) => console.error("Error parsing WebSocket message:", error));
  };
}

const ignore: Handler = () => {};

export const messageHandlers: ReadonlyMap<string, Handler> = new Map<string, Handler>(Object.entries({
  AuthenticationTokenResponse: (svc, data) => svc.onTokenGranted(data),
  AuthenticationResponse: (svc, data) => svc.onSessionAnswer(data),
  HotkeysInCurrentModelResponse: onHotkeyList,
  AvailableModelsResponse: onModelList,
  CurrentModelResponse: onCurrentModel,
  ModelAnimationEvent: onAnimation,
  ExpressionStateResponse: onExpressions,
  PostProcessingListResponse: onPostProcessingList,
  PostProcessingUpdateResponse: (svc) => svc.requestPostProcessingList(),
  HotkeyTriggeredEvent: onHotkeyTriggered,
  ItemEvent: onItemEvent,
  PostProcessingEvent: onPostProcessingEvent,
  ModelConfigChangedEvent: onModelConfigChanged,
  EventSubscriptionResponse: onSubscriptionAnswer,
  ModelLoadResponse: () => console.log("Model load requested, waiting for ModelLoadedEvent."),
  ModelLoadedEvent: onModelLoaded,
  MoveModelResponse: ignore,
  ParameterCreationResponse: toParameterRelay("Parameter creation response:"),
  ParameterDeletionResponse: toParameterRelay("Parameter deletion response:"),
  InjectParameterDataResponse: toParameterRelay(null),
  InputParameterListResponse: toParameterRelay("Parameter list response:"),
  ParameterValueResponse: (svc, _data, message) => void svc.handleParameterValueResponse(message),
  ModelMovedEvent: onModelMoved,
  TrackingStatusChangedEvent: onTrackingStatus,
  APIError: (svc, data, message) => {
    svc.onApiError(message, data);
    // A refused creation or injection: the relay tells the back end which parameter VTube Studio lacks.
    if (/^(CreateCustomParam|InjectParams)_/.test(String(message.requestID ?? "")))
      toParameterRelay(null)(svc, { ...data, requestID: message.requestID }, message);
  },
} satisfies Record<string, Handler>));
