// A fresh graph side over the fake door: both graph stores, the parameter monitor store and a
// connection flag the test sets. Call from beforeEach; it resets modules and the fake.
import { vi } from "vitest";
import type { GraphEdgeRecord, GraphInstance, GraphNodeRecord } from "../services/graph_sync_manager";

export async function loadGraphSide(options: { connected?: boolean; stored?: Record<string, unknown> } = {}) {
  vi.resetModules();
  localStorage.clear();
  for (const [key, value] of Object.entries(options.stored ?? {})) localStorage.setItem(key, JSON.stringify(value));
  const fake = await import("./fake_platform");
  fake.platform.reset();
  const { moxService } = await import("../services/mox_service");
  let connected = options.connected ?? true;
  Object.defineProperty(moxService, "isConnected", { get: () => connected, configurable: true });
  const { useGraphStore } = await import("../stores/graph_store");
  const { useGraphInstanceStore } = await import("../stores/graph_instance_store");
  const { useParameterMonitorStore } = await import("../stores/parameter_monitor_store");
  return {
    platform: fake.platform,
    graph: useGraphStore,
    instances: useGraphInstanceStore,
    monitor: useParameterMonitorStore,
    setConnected: (flag: boolean) => void (connected = flag),
    /** The names of the commands sent so far, credentials calls left out. */
    sent: () => fake.platform.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:")),
  };
}

export const node = (id: string, type: string, data: Record<string, unknown> = {}): GraphNodeRecord => ({
  id,
  type,
  data,
  position: { x: 0, y: 0 },
});

export const edge = (id: string, source: string, target: string, extra: Partial<GraphEdgeRecord> = {}): GraphEdgeRecord => ({
  id,
  source,
  target,
  ...extra,
});

export const instance = (id: string, isActive: boolean, nodes: GraphNodeRecord[] = [], edges: GraphEdgeRecord[] = []): GraphInstance => ({
  id,
  name: `graph ${id}`,
  lastModified: 1000,
  isActive,
  nodes,
  edges,
});

/** Silences the console and hands back its spies. */
export function quietConsole() {
  return {
    log: vi.spyOn(console, "log").mockImplementation(() => {}),
    warn: vi.spyOn(console, "warn").mockImplementation(() => {}),
    error: vi.spyOn(console, "error").mockImplementation(() => {}),
  };
}
