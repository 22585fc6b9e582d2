// The shapes VTube Studio's messages carry, and what its message handlers need of the connection
// service; shared by the service and its handlers so neither imports the other.
import type { EventEmitter } from "./event_emitter";

export type Data = Record<string, unknown>;
export interface Message {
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

// VTube Studio's model record; the page reads `modelName` and `modelID`, the rest passes through.
export interface MoxModel {
  modelName: string;
  modelID: string;
  [field: string]: unknown;
}

export interface AnimationState {
  name: unknown;
  eventType: unknown;
  animationLength: unknown;
  isIdleAnimation: unknown;
}

export interface PostProcessingData {
  effects: unknown;
  supported: unknown;
  active: unknown;
  fullData: Data;
}

/** The connection service as its message handlers see it. */
export interface MessageTarget extends Pick<EventEmitter, "emit"> {
  hotkeyRequest: { modelID: string; requestID: string } | null;
  hotkeys: Record<string, unknown[]>;
  models: MoxModel[];
  modelName: string;
  modelId: string;
  modelPosition: ModelPosition | null;
  expressions: unknown[];
  animationState: AnimationState | null;
  postProcessingData: PostProcessingData | null;
  requestHotkeys(modelID: string): void;
  requestExpressionState(): void;
  requestCurrentModel(): void;
  requestPostProcessingList(): void;
  onTokenGranted(data: Data): void;
  onSessionAnswer(data: Data): void;
  onApiError(message: Message, data: Data): void;
  handleParameterValueResponse(message: Message): Promise<void>;
}
