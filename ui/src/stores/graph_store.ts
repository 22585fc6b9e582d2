import { invoke } from "../platform";
import { testViews } from "../platform/test_hook";
import { graphSyncManager } from "../services/graph_sync_manager";
import { moxService } from "../services/mox_service";
import {
  FOCUS_TRIGGER_TYPE,
  KEYBOARD_TRIGGER_TYPE,
  PARAMETER_TRIGGER_TYPE,
  connectGraphProcessor,
  useGraphInstanceStore,
} from "./graph_instance_store";
import { useParameterMonitorStore } from "./parameter_monitor_store";
import { createPersistedStore } from "./persisted";

export const HIGHLIGHT_MS = 2000;
export const INSTANCE_FLAG_GRACE_MS = 50;
/** The back end's processor needs a moment to start before instances arrive. */
export const ACTIVATION_SETTLE_MS = 50;
export { FOCUS_TRIGGER_TYPE, KEYBOARD_TRIGGER_TYPE, PARAMETER_TRIGGER_TYPE };

type Timer = ReturnType<typeof setTimeout>;

export interface GraphState {
  isActive: boolean;
  error: string | null;
  triggeredNodes: string[];
  triggeredEdges: string[];
  triggeredInstances: Set<string>;
  nodeTimeouts: Map<string, Timer>;
  edgeTimeouts: Map<string, Timer>;
  activateGraph(): Promise<void>;
  deactivateGraph(): Promise<void>;
  getActivationStatus(): Promise<boolean>;
  setError(text: string | null): void;
  syncMultiInstanceGraphToBackend(): Promise<void>;
  registerAllKeyboardShortcuts(): Promise<void>;
  triggerNode(nodeId: string): void;
  clearTrigger(nodeId: string): void;
  triggerEdge(edgeId: string): void;
  clearEdgeTrigger(edgeId: string): void;
  triggerInstanceNode(instanceId: string, nodeId: string): void;
  isInstanceTriggered(instanceId: string): boolean;
  clearTriggeredInstance(instanceId: string): void;
}

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const STORED = { triggeredNodes: [], triggeredEdges: [], isActive: false, error: null };

type Highlight = readonly ["triggeredNodes" | "triggeredEdges", "nodeTimeouts" | "edgeTimeouts"];
const NODES: Highlight = ["triggeredNodes", "nodeTimeouts"];
const EDGES: Highlight = ["triggeredEdges", "edgeTimeouts"];

const withId = (list: string[], id: string) => (list.includes(id) ? list : [...list, id]);
const withoutKey = <K, V>(map: Map<K, V>, key: K) => {
  const next = new Map(map);
  next.delete(key);
  return next;
};

/** Switches the back end's graph processor on and off and keeps what has just fired. */
export const useGraphStore = createPersistedStore<GraphState>(
  { name: "graph-store", partialize: () => STORED as Partial<GraphState> },
  (set, get) => {
    /** Lights `id` for 2 s from now, replacing its pending timer. */
    const light = (id: string, [list, timers]: Highlight, onEnd: () => void) => {
      const pending = get()[timers].get(id);
      if (pending) clearTimeout(pending);
      const timer = setTimeout(onEnd, HIGHLIGHT_MS);
      set({ [list]: withId(get()[list], id), [timers]: new Map(get()[timers]).set(id, timer) } as Partial<GraphState>);
    };
    const unlight = (id: string, [list, timers]: Highlight) => {
      // A timer left behind would end a later highlight of the same id too early.
      const pending = get()[timers].get(id);
      if (pending) clearTimeout(pending);
      set({ [list]: get()[list].filter((x) => x !== id), [timers]: withoutKey(get()[timers], id) } as Partial<GraphState>);
    };

    const fail = (line: string, prefix: string, error: unknown) => {
      console.error(line, error);
      set({ error: `${prefix}${text(error)}` });
    };

    return {
      isActive: false,
      error: null,
      triggeredNodes: [],
      triggeredEdges: [],
      triggeredInstances: new Set(),
      nodeTimeouts: new Map(),
      edgeTimeouts: new Map(),

      async activateGraph() {
        try {
          if (!moxService.isConnected) {
            const reason = "Cannot activate graph processor: MOX is not connected";
            console.warn("[Graph]", reason);
            console.error("[Graph] Failed to check MOX connection:", reason);
            set({ error: reason });
            throw new Error("Failed to validate MOX connection");
          }
          console.log("[Graph] MOX connected - Activating graph processor");
          await invoke("activate_graph");
          await wait(ACTIVATION_SETTLE_MS);
          await get().syncMultiInstanceGraphToBackend();
        } catch (error) {
          fail("[Graph] Failed to activate graph processor:", "Failed to activate graph processor: ", error);
          return;
        }

        try {
          await invoke("start_graph_keyboard_listener");
          console.log("[Graph] Graph keyboard listener started");
          await get().registerAllKeyboardShortcuts();
        } catch (error) {
          console.warn("[Graph] Failed to start keyboard listener:", error);
        }

        const instances = useGraphInstanceStore.getState().instances;
        const holds = (type: string) => instances.some((i) => (i.nodes ?? []).some((n) => n.type === type));
        if (holds(FOCUS_TRIGGER_TYPE)) {
          try {
            await invoke("start_windows_focus_monitoring");
            console.log("[Graph] Windows Focus Monitor started for AppFocusTrigger nodes (any instance)");
          } catch (error) {
            console.warn("[Graph] Failed to start Windows Focus Monitor:", error);
          }
        }
        if (holds(PARAMETER_TRIGGER_TYPE)) {
          try {
            const monitor = useParameterMonitorStore.getState();
            await monitor.initializeEventListener();
            console.log("[Graph] MOX Parameter Monitor event listener initialized");
            if (!useParameterMonitorStore.getState().isMonitoring) {
              await monitor.startGlobalMonitoring();
              console.log("[Graph] MOX Parameter Monitor auto-started for parameter trigger nodes");
            }
            for (const instance of instances.filter((i) => i.isActive)) {
              for (const node of instance.nodes ?? []) {
                const name = node.type === PARAMETER_TRIGGER_TYPE ? node.data?.parameterId : undefined;
                if (typeof name === "string") await monitor.addParameter(name);
              }
            }
          } catch (error) {
            console.warn("[Graph] Failed to start MOX Parameter Monitor:", error);
          }
        }
        set({ isActive: true, error: null });
        console.log("[Graph] Graph processor activated successfully");
      },

      async deactivateGraph() {
        console.log("[Graph] Deactivating graph processor");
        const step = async (run: () => Promise<unknown>, done: string, failed: string) => {
          try {
            await run();
            console.log(done);
          } catch (error) {
            console.warn(failed, error);
          }
        };
        await step(() => invoke("stop_graph_keyboard_listener"), "[Graph] Graph keyboard listener stopped", "[Graph] Failed to stop keyboard listener:");
        await step(() => invoke("stop_windows_focus_monitoring"), "[Graph] Windows Focus Monitor stopped", "[Graph] Failed to stop Windows Focus Monitor:");
        await step(() => useParameterMonitorStore.getState().stopGlobalMonitoring(), "[Graph] MOX Parameter Monitor stopped", "[Graph] Failed to stop MOX Parameter Monitor:");
        try {
          await invoke("deactivate_graph");
          set({ isActive: false, error: null });
          console.log("[Graph] Graph processor deactivated");
        } catch (error) {
          fail("[Graph] Failed to deactivate graph processor:", "Failed to deactivate graph processor: ", error);
        }
      },

      async getActivationStatus() {
        try {
          const active = (await invoke<boolean>("is_graph_active")) === true;
          set({ isActive: active });
          return active;
        } catch (error) {
          console.error("[Graph] Failed to get activation status:", error);
          return false;
        }
      },

      setError: (error) => set({ error }),

      async syncMultiInstanceGraphToBackend() {
        try {
          await graphSyncManager.syncFull(useGraphInstanceStore.getState().instances);
          console.log("[GraphStore] Full sync completed via GraphSyncManager");
        } catch (error) {
          console.error("[GraphStore] Failed to sync multi-instance graph to backend:", error);
          throw error;
        }
      },

      async registerAllKeyboardShortcuts() {
        try {
          const instances = useGraphInstanceStore.getState().instances;
          // One node id may stand in several instances, so a binding is known by all three parts.
          const keys = new Set<string>();
          let count = 0;
          try {
            await invoke("clear_all_graph_keyboard_shortcuts");
            console.log("[GraphStore] Cleared existing keyboard shortcuts");
          } catch (error) {
            console.warn("[GraphStore] Failed to clear existing shortcuts (might not be implemented):", error);
          }
          for (const instance of instances.filter((i) => i.isActive)) {
            for (const node of instance.nodes ?? []) {
              if (node.type !== KEYBOARD_TRIGGER_TYPE) continue;
              const shortcut = node.data?.shortcutKey;
              if (typeof shortcut !== "string" || shortcut === "") continue;
              const key = JSON.stringify([instance.id, node.id, shortcut]);
              if (keys.has(key)) {
                console.warn(`[GraphStore] Skipping duplicate shortcut registration: ${shortcut} for node ${node.id}`);
                continue;
              }
              const continuous = node.data?.continuousMode === true;
              try {
                await invoke("register_graph_keyboard_shortcut", {
                  nodeId: node.id,
                  instanceId: instance.id,
                  shortcutKey: shortcut,
                  isContinuous: continuous,
                });
                keys.add(key);
                count++;
                console.log(`[GraphStore] Registered shortcut: ${shortcut} for node ${node.id} (continuous: ${continuous})`);
              } catch (error) {
                console.warn(`[GraphStore] Failed to register shortcut for node ${node.id}:`, error);
              }
            }
          }
          console.log(`[GraphStore] Registered ${count} keyboard shortcuts (${keys.size} unique)`);
        } catch (error) {
          console.error("[GraphStore] Failed to register keyboard shortcuts:", error);
        }
      },

      triggerNode: (nodeId) => light(nodeId, NODES, () => get().clearTrigger(nodeId)),
      clearTrigger: (nodeId) => unlight(nodeId, NODES),
      triggerEdge: (edgeId) => light(edgeId, EDGES, () => get().clearEdgeTrigger(edgeId)),
      clearEdgeTrigger: (edgeId) => unlight(edgeId, EDGES),

      triggerInstanceNode(instanceId, nodeId) {
        light(nodeId, NODES, () => {
          get().clearTrigger(nodeId);
          setTimeout(() => {
            const instance = useGraphInstanceStore.getState().getInstance(instanceId);
            const lit = get().triggeredNodes;
            if (!instance || !(instance.nodes ?? []).some((n) => lit.includes(n.id))) get().clearTriggeredInstance(instanceId);
          }, INSTANCE_FLAG_GRACE_MS);
        });
        set({ triggeredInstances: new Set(get().triggeredInstances).add(instanceId) });
      },

      isInstanceTriggered: (instanceId) => get().triggeredInstances.has(instanceId),

      clearTriggeredInstance(instanceId) {
        if (!get().triggeredInstances.has(instanceId)) return;
        const next = new Set(get().triggeredInstances);
        next.delete(instanceId);
        set({ triggeredInstances: next });
      },
    };
  },
);

// Whatever an older page stored, every start begins with the processor marked off and no highlights.
useGraphStore.setState({ ...STORED });

// Instance changes switch this processor on and off and re-register its shortcuts.
connectGraphProcessor(() => useGraphStore.getState());

testViews.graph = () => {
  const { isActive, error, triggeredNodes, triggeredEdges, triggeredInstances } = useGraphStore.getState();
  return { isActive, error, triggeredNodes, triggeredEdges, triggeredInstances: [...triggeredInstances] };
};
