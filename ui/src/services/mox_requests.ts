// Request envelopes and request data that go to VTube Studio's public API.

export const API_NAME = "VTubeStudioPublicAPI";
export const API_VERSION = "1.0";
// VTube Studio refuses request ids longer than this.
export const MAX_REQUEST_ID_LENGTH = 64;

export interface RequestEnvelope {
  apiName: string;
  apiVersion: string;
  requestID: string;
  messageType: string;
  data: Record<string, unknown>;
}

export function buildEnvelope(
  messageType: string,
  data: Record<string, unknown> | undefined,
  requestID: string,
): RequestEnvelope {
  return { apiName: API_NAME, apiVersion: API_VERSION, requestID, messageType, data: data ?? {} };
}

export const requestId = (prefix: string, now = Date.now()) => `${prefix}_${now}`;

/**
 * The request ids of one connection: "<prefix>_<ms>", the number raised past the last one given,
 * so two requests within one millisecond never share an id.
 */
export class RequestIds {
  private last = 0;

  next(prefix: string, now = Date.now()): string {
    this.last = Math.max(now, this.last + 1);
    return requestId(prefix, this.last);
  }
}

// FNV-1a, enough to keep two long names apart inside a shortened id.
function shortHash(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return (h >>> 0).toString(16).padStart(8, "0");
}

/** "<batch id>_<name>", shortened with a hash of the name when it would pass the id limit. */
export function parameterValueRequestId(batchId: string, name: string): string {
  const full = `${batchId}_${name}`;
  if (full.length <= MAX_REQUEST_ID_LENGTH) return full;
  const tail = `~${shortHash(full)}`;
  return full.slice(0, MAX_REQUEST_ID_LENGTH - tail.length) + tail;
}

type Options = Record<string, unknown>;
const given = (options: Options, key: string) => options[key] !== undefined && options[key] !== null;
const or = (options: Options, key: string, fallback: unknown) => (given(options, key) ? options[key] : fallback);

export function postProcessingUpdateData(options: Options = {}): Record<string, unknown> {
  return {
    postProcessingOn: or(options, "postProcessingOn", true),
    setPostProcessingPreset: or(options, "setPostProcessingPreset", false),
    setPostProcessingValues: or(options, "setPostProcessingValues", true),
    presetToSet: or(options, "presetToSet", ""),
    postProcessingFadeTime: or(options, "postProcessingFadeTime", 0.1),
    setAllOtherValuesToDefault: or(options, "setAllOtherValuesToDefault", false),
    usingRestrictedEffects: or(options, "usingRestrictedEffects", false),
    randomizeAll: or(options, "randomizeAll", false),
    randomizeAllChaosLevel: or(options, "randomizeAllChaosLevel", 0),
    postProcessingValues: or(options, "postProcessingValues", []),
  };
}

export function moveModelData(options: Options = {}): Record<string, unknown> {
  const data: Record<string, unknown> = {
    timeInSeconds: or(options, "timeInSeconds", 0.2),
    valuesAreRelativeToModel: or(options, "valuesAreRelativeToModel", false),
  };
  // A coordinate that is present goes out as given, null included; a missing one stays unchanged.
  for (const key of ["positionX", "positionY", "rotation", "size"]) {
    if (key in options) data[key] = options[key];
  }
  return data;
}

/** The eight events every session subscribes to, in order, with their configs. */
export const SESSION_SUBSCRIPTIONS: ReadonlyArray<[string, Record<string, unknown>]> = [
  ["HotkeyTriggeredEvent", { ignoreHotkeysTriggeredByAPI: false }],
  ["ModelAnimationEvent", { ignoreLive2DItems: true, ignoreIdleAnimations: false }],
  ["ModelLoadedEvent", {}],
  ["ModelConfigChangedEvent", {}],
  ["ModelMovedEvent", {}],
  ["PostProcessingEvent", {}],
  ["ItemEvent", { itemInstanceIDs: [], itemFileNames: [] }],
  ["TrackingStatusChangedEvent", {}],
];

/** Unsubscribed before a manual disconnection; ItemEvent ends with the socket. */
export const UNSUBSCRIBE_ON_DISCONNECT = [
  "HotkeyTriggeredEvent",
  "ModelAnimationEvent",
  "ModelLoadedEvent",
  "ModelConfigChangedEvent",
  "ModelMovedEvent",
  "PostProcessingEvent",
  "TrackingStatusChangedEvent",
] as const;

const IPV4_WITH_PORT = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(:\d+)?$/;
const HOST_WITH_PORT = /^[A-Za-z0-9.-]+(:\d+)?$/;

/** The URL `connect` uses for an address typed by the user (trimmed first). */
export function formatWebSocketUrl(text: string): string {
  const address = text.trim();
  if (address.startsWith("ws://") || address.startsWith("wss://")) return address;
  if (IPV4_WITH_PORT.test(address)) return address.includes(":") ? `ws://${address}` : `ws://${address}:8001`;
  return `ws://${address}`;
}

/** An IPv4 address or a host name, each with an optional port and an optional "wss://"; no other scheme, no path. */
export function isValidMoxAddress(text: string): boolean {
  const address = text.trim().replace(/^wss:\/\//, "");
  if (address === "") return false;
  return IPV4_WITH_PORT.test(address) || HOST_WITH_PORT.test(address);
}

/** Whether a typed address stays on this machine, where an unencrypted link exposes nothing. */
export function isLoopbackAddress(text: string): boolean {
  const host = text.trim().replace(/^wss?:\/\//, "").replace(/:\d+$/, "").toLowerCase();
  return host === "localhost" || /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(host);
}
