import type { BridgeEvent, UnlistenFn } from "./types";

export interface BridgeProtocol {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  subscribe(event: string, sink: (event: BridgeEvent) => void): UnlistenFn;
  unsubscribe(event: string, sink: (event: BridgeEvent) => void): void;
  receive(text: unknown): void;
  failAll(reason: string): void;
}

export function createBridgeProtocol(post: (text: string) => void): BridgeProtocol;
