import { invoke, listen, type UnlistenFn } from "../platform";
import { useMoxConnectionStore } from "./mox_connection_state";
import { buildEnvelope, requestId } from "./mox_requests";

type Data = Record<string, unknown>;

/** What the relay needs of the avatar link. */
export interface ParameterLink {
  readonly isConnected: boolean;
  /** Writes one request straight to the socket. */
  send(text: string): Promise<void>;
  /** A request id unique within the link's connection. */
  requestId(prefix: string): string;
}

export interface ParameterRequest {
  type: string;
  data?: Data;
}

/** The back end's record of one VTube Studio parameter. */
export interface MOXParameter {
  name: string;
  added_by: string;
  value: number;
  min: number;
  max: number;
  default_value: number;
}

const isObject = (v: unknown): v is Data => typeof v === "object" && v !== null && !Array.isArray(v);

/** One VTube Studio request for a back-end parameter request, or null for a type the relay ignores. */
export function buildParameterRequest(
  payload: ParameterRequest,
  ids: number | ((prefix: string) => string) = Date.now(),
): string | null {
  const data: Data = isObject(payload.data) ? payload.data : {};
  const id = (prefix: string) => (typeof ids === "number" ? requestId(prefix, ids) : ids(prefix));
  let envelope;
  switch (payload.type) {
    case "create_custom_parameter":
      envelope = buildEnvelope(
        "ParameterCreationRequest",
        {
          parameterName: data.parameter_name,
          explanation: data.explanation,
          min: data.min,
          max: data.max,
          defaultValue: data.default_value,
        },
        id("CreateCustomParam"),
      );
      break;
    case "inject_parameter_data":
    case "inject_parameter_values": {
      const values = data.parameter_values;
      if (!Array.isArray(values)) throw new TypeError("parameter_values is not a list");
      envelope = buildEnvelope(
        "InjectParameterDataRequest",
        {
          faceFound: typeof data.face_found === "boolean" ? data.face_found : false,
          mode: typeof data.mode === "string" && data.mode !== "" ? data.mode : "set",
          // A weight of 0 is a real weight; only a missing one means full weight.
          parameterValues: values.map((entry: Data) => ({
            id: entry.id,
            value: entry.value,
            weight: entry.weight === undefined || entry.weight === null ? 1 : entry.weight,
          })),
        },
        id("InjectParams"),
      );
      break;
    }
    case "delete_custom_parameter":
      envelope = buildEnvelope(
        "ParameterDeletionRequest",
        { parameterName: data.parameter_name },
        id("DeleteCustomParam"),
      );
      break;
    case "get_parameter_list":
      envelope = buildEnvelope("InputParameterListRequest", {}, id("GetParams"));
      break;
    default:
      return null;
  }
  return JSON.stringify(envelope);
}

function toMoxParameter(entry: Data): MOXParameter {
  const addedBy = typeof entry.addedBy === "string" && entry.addedBy !== "" ? entry.addedBy : "MOX";
  return {
    name: entry.name as string,
    added_by: addedBy,
    value: entry.value as number,
    min: entry.min as number,
    max: entry.max as number,
    default_value: entry.defaultValue as number,
  };
}

/**
 * The parameters of an "InputParameterListResponse". VTube Studio answers with
 * `customParameters` and `defaultParameters`; `parameterList` is read only when neither is there.
 */
export function parameterListFromAnswer(data: Data): MOXParameter[] | null {
  const custom = data.customParameters;
  const defaults = data.defaultParameters;
  let entries: unknown[];
  if (Array.isArray(custom) || Array.isArray(defaults)) {
    entries = [...(Array.isArray(custom) ? custom : []), ...(Array.isArray(defaults) ? defaults : [])];
  } else if (Array.isArray(data.parameterList)) {
    entries = data.parameterList;
  } else {
    return null;
  }
  return entries.filter(isObject).map(toMoxParameter);
}

let storeSubscribed = false;

const reportConnection = (connected: boolean) =>
  invoke("set_parameter_connection_status", { connected }).catch((error) =>
    console.warn("[MOX] Failed to report the connection state to the back end:", error),
  );

// Names of the creations sent and not answered yet, by request id (two sent in one millisecond
// share an id; VTube Studio answers in order). An error answer carries only the id.
const unansweredCreations = new Map<string, string[]>();

function noteCreation(text: string): void {
  const request = JSON.parse(text);
  if (request.messageType !== "ParameterCreationRequest" || typeof request.data.parameterName !== "string") return;
  const names = unansweredCreations.get(request.requestID) ?? [];
  names.push(request.data.parameterName);
  unansweredCreations.set(request.requestID, names);
}

/** The creation an error answer to `requestID` is about, no longer awaited. */
function takeCreation(requestID: unknown): string | undefined {
  if (typeof requestID !== "string") return undefined;
  const names = unansweredCreations.get(requestID);
  const name = names?.shift();
  if (names?.length === 0) unansweredCreations.delete(requestID);
  return name;
}

/** A creation VTube Studio accepted; its answer names the parameter but the id is not passed on. */
function settleCreation(name: unknown): void {
  for (const [id, names] of unansweredCreations) {
    const at = names.indexOf(name as string);
    if (at < 0) continue;
    names.splice(at, 1);
    if (names.length === 0) unansweredCreations.delete(id);
    return;
  }
}

// Names VTube Studio said it does not have (an injection refused with 453) or would not create: an
// injection into them is refused here, before sending, until a creation of the name is accepted or the
// session ends. The back end hears of each once, forgets the definition and refuses its own
// injection commands into the name the same way.
const missingParameters = new Set<string>();
// The names of the latest injections, by request id, to tell which one a 453 was about. Accepted
// injections are not answered in a way the relay follows, so only the latest are kept.
const recentInjections = new Map<string, string[]>();
const MAX_RECENT_INJECTIONS = 64;
const PARAMETER_NOT_FOUND = 453;

function noteInjection(text: string): void {
  const request = JSON.parse(text);
  const values: unknown[] = request.data.parameterValues;
  recentInjections.set(request.requestID, values.map((v) => (isObject(v) ? String(v.id) : "")));
  if (recentInjections.size > MAX_RECENT_INJECTIONS) recentInjections.delete(recentInjections.keys().next().value!);
}

/** The injected names a 453 answer is about: the ones its message names, or the only one sent. */
function namesRefused(requestID: unknown, message: string): string[] {
  const names = typeof requestID === "string" ? recentInjections.get(requestID) : undefined;
  if (!names) return [];
  if (names.length === 1) return names;
  const words = new Set(message.split(/[^A-Za-z0-9_]+/));
  return names.filter((name) => words.has(name));
}

/** The payload without the values of parameters known to be missing; null when none is left. */
function withoutMissing(payload: ParameterRequest): ParameterRequest | null {
  const values = payload.data?.parameter_values;
  if (missingParameters.size === 0 || !Array.isArray(values)) return payload;
  const kept = values.filter((entry: Data) => !(isObject(entry) && missingParameters.has(entry.id as string)));
  if (kept.length === values.length) return payload;
  return kept.length === 0 ? null : { ...payload, data: { ...payload.data, parameter_values: kept } };
}

function reportRefused(name: string, errorId: number, message: string): void {
  if (errorId === PARAMETER_NOT_FOUND && missingParameters.has(name)) return;
  missingParameters.add(name);
  console.warn(`[MOX] VTube Studio has no parameter ${name} (error ${errorId}); injections into it are not sent`);
  invoke("reject_custom_parameter", { parameterName: name, errorId, message }).catch((error) =>
    console.error("Failed to report refused parameter:", error),
  );
}

const isInjection = (type: string) => type === "inject_parameter_data" || type === "inject_parameter_values";

export const moxParameterService = {
  unlistenParameterRequest: null as UnlistenFn | null,
  link: null as ParameterLink | null,

  async initialize(link?: ParameterLink): Promise<void> {
    if (link) this.link = link;
    await invoke("initialize_parameter_manager");
    this.unlistenParameterRequest?.();
    this.unlistenParameterRequest = await listen<ParameterRequest>("mox_parameter_request", (event) => {
      void this.handleParameterRequest(event.payload);
    });
    if (!storeSubscribed) {
      storeSubscribed = true;
      useMoxConnectionStore.subscribe((state) => void reportConnection(state.isConnected));
    }
    // The back end hears the state now, not only at the store's next change.
    void reportConnection(useMoxConnectionStore.getState().isConnected);
    console.log("MOX Parameter Service initialized");
  },

  async handleParameterRequest(payload: ParameterRequest): Promise<void> {
    const link = this.link;
    if (!link?.isConnected) return;
    try {
      const request = isInjection(payload.type) ? withoutMissing(payload) : payload;
      if (request === null) return;
      const text = buildParameterRequest(request, (prefix) => link.requestId(prefix));
      if (text === null) return;
      noteCreation(text);
      if (isInjection(request.type)) noteInjection(text);
      await link.send(text);
    } catch (error) {
      console.error("Error handling parameter request:", error);
    }
  },

  handleMOXResponse(messageType: string, data: Data): void {
    switch (messageType) {
      case "InputParameterListResponse": {
        const parameters = parameterListFromAnswer(isObject(data) ? data : {});
        if (parameters) {
          invoke("update_parameter_list_from_mox", { parameters }).catch((error) =>
            console.warn("[MOX] Failed to report the parameter list to the back end:", error),
          );
        }
        return;
      }
      case "ParameterCreationResponse":
        settleCreation(data.parameterName);
        missingParameters.delete(data.parameterName as string);
        console.log("Parameter created successfully:", data);
        return;
      case "APIError": {
        const errorId = typeof data.errorID === "number" ? data.errorID : 0;
        const message = typeof data.message === "string" ? data.message : "";
        // VTube Studio refused a creation that the back end already counts as made.
        const name = takeCreation(data.requestID);
        if (name !== undefined) return reportRefused(name, errorId, message);
        if (errorId !== PARAMETER_NOT_FOUND) return;
        const refused = namesRefused(data.requestID, message);
        if (refused.length === 0) console.warn("[MOX] VTube Studio refused an injection into a missing parameter:", message);
        for (const missing of refused) reportRefused(missing, errorId, message);
        return;
      }
      case "ParameterDeletionResponse":
        console.log("Parameter deleted successfully:", data);
        return;
      default:
        return;
    }
  },

  cleanup(): void {
    unansweredCreations.clear();
    recentInjections.clear();
    // The next session may be another VTube Studio, with parameters of its own.
    missingParameters.clear();
    if (this.unlistenParameterRequest) {
      this.unlistenParameterRequest();
      this.unlistenParameterRequest = null;
    }
  },
};

export function resetParameterServiceForTests(): void {
  storeSubscribed = false;
  unansweredCreations.clear();
  recentInjections.clear();
  missingParameters.clear();
  moxParameterService.unlistenParameterRequest = null;
  moxParameterService.link = null;
}
