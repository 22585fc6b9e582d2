import { v4 as uuidv4 } from "uuid";
import { graphSyncManager, type GraphEdgeRecord, type GraphInstance, type GraphNodeRecord } from "../services/graph_sync_manager";
import { moxService } from "../services/mox_service";
import { useParameterMonitorStore } from "./parameter_monitor_store";
import { createPersistedStore } from "./persisted";

export const FOCUS_TRIGGER_TYPE = "windows-focus-trigger";
export const PARAMETER_TRIGGER_TYPE = "mox-parameter-trigger";
export const KEYBOARD_TRIGGER_TYPE = "keyboard-trigger";

/** What the instance changes drive of the graph processor; the processor's store connects itself. */
export interface GraphProcessorControls {
  isActive: boolean;
  activateGraph(): Promise<void>;
  deactivateGraph(): Promise<void>;
  registerAllKeyboardShortcuts(): Promise<void>;
  clearTriggeredInstance(instanceId: string): void;
}

let processorControls: (() => GraphProcessorControls) | null = null;

/** Connects the processor whose current controls `controls` returns. */
export function connectGraphProcessor(controls: () => GraphProcessorControls): void {
  processorControls = controls;
}

function processor(): GraphProcessorControls {
  if (processorControls === null) throw new Error("The graph processor is not connected to the instances");
  return processorControls();
}

/** A node of an imported instance that reaches outside the program when it runs. */
export interface ReachingNode {
  nodeId: string;
  type: string;
  target: string;
}

// The node kinds that open files or addresses or play sounds, with the setting naming what.
// Looked up by the type an imported file gives a node.
const REACHING_KINDS: ReadonlyMap<string, string> = new Map([
  ["file-open-action", "filePath"],
  ["open-url-action", "url"],
  ["audio-action", "audioFilePath"],
]);

export function reachingNodes(instance: GraphInstance): ReachingNode[] {
  return (instance.nodes ?? []).flatMap((node) => {
    const field = REACHING_KINDS.get(node.type);
    if (!field) return [];
    const target = node.data?.[field];
    return [{ nodeId: node.id, type: node.type, target: typeof target === "string" ? target : "" }];
  });
}

export interface GraphInstanceState {
  instances: GraphInstance[];
  activeInstanceId: string | null;
  /** Imported instances whose reaching nodes the user has not confirmed yet. */
  unconfirmedImports: string[];
  createInstance(name: string): GraphInstance;
  renameInstance(id: string, name: string): void;
  deleteInstance(id: string): Promise<void>;
  setActiveInstance(id: string): void;
  clearActiveInstance(): void;
  getActiveInstance(): GraphInstance | null;
  updateInstanceNodes(id: string, nodes: GraphNodeRecord[]): Promise<void>;
  updateInstanceEdges(id: string, edges: GraphEdgeRecord[]): Promise<void>;
  updateInstanceGraph(id: string, nodes: GraphNodeRecord[], edges: GraphEdgeRecord[]): Promise<void>;
  toggleInstanceActive(id: string): Promise<void>;
  setInstanceActive(id: string, active: boolean): Promise<void>;
  getActiveInstances(): GraphInstance[];
  getInstance(id: string): GraphInstance | undefined;
  updateLastModified(id: string): void;
  importInstanceFromJson(text: string): Promise<GraphInstance>;
  /** What the user must confirm before the imported instance may run; empty when nothing is pending. */
  getImportReview(id: string): ReachingNode[];
  confirmImportedInstance(id: string): void;
}

const TAG = "[GraphInstanceStore]";

/** The user's graph instances, kept in web storage and pushed to the back end on every change. */
export const useGraphInstanceStore = createPersistedStore<GraphInstanceState>(
  {
    name: "graph-instance-store",
    partialize: ({ instances, unconfirmedImports }) => ({ instances, activeInstanceId: null, unconfirmedImports }),
  },
  (set, get) => {
    const replace = (id: string, change: Partial<GraphInstance>) =>
      set({ instances: get().instances.map((i) => (i.id === id ? { ...i, ...change } : i)) });

    const bothActive = (id: string) => get().getInstance(id)?.isActive === true && processor().isActive;

    /** Activates the processor first when an active instance changes while it is off. */
    const autoActivate = async (before: GraphInstance | undefined, what: string) => {
      if (before?.isActive && !processor().isActive) {
        console.log(`${TAG} Auto-activating graph processor before ${what}`);
        await processor().activateGraph();
      }
    };

    /** Changes the instance locally, then sends the change; a failed send is logged and thrown. */
    const changeAndSync = async (id: string, change: Partial<GraphInstance>, words: [string, string, string], send: () => Promise<void>) => {
      const [activation, update, failure] = words;
      const before = get().getInstance(id);
      replace(id, { ...change, lastModified: Date.now() });
      try {
        await autoActivate(before, activation);
        await send();
        console.log(`${TAG} Backend sync completed for ${update}`);
      } catch (error) {
        console.error(`${TAG} Failed to sync instance ${failure}:`, error);
        throw error;
      }
    };

    const reRegister = async (after: string) => {
      try {
        await processor().registerAllKeyboardShortcuts();
        console.log(`${TAG} Re-registered keyboard shortcuts after ${after}`);
      } catch (error) {
        console.error(`${TAG} Failed to re-register keyboard shortcuts:`, error);
      }
    };

    return {
      instances: [],
      activeInstanceId: null,
      unconfirmedImports: [],

      createInstance(name) {
        const instance: GraphInstance = { id: uuidv4(), name, lastModified: Date.now(), isActive: true, nodes: [], edges: [] };
        set({ instances: [...get().instances, instance] });
        console.log(`${TAG} Created new instance:`, name);
        return instance;
      },

      renameInstance(id, name) {
        replace(id, { name, lastModified: Date.now() });
        console.log(`${TAG} Renamed instance:`, id, "to", name);
      },

      async deleteInstance(id) {
        const instance = get().getInstance(id);
        if (!instance) {
          console.warn(`${TAG} Cannot delete instance - not found:`, id);
          return;
        }
        const wasActive = instance.isActive;
        if (get().activeInstanceId === id) get().clearActiveInstance();
        set({
          instances: get().instances.filter((i) => i.id !== id),
          unconfirmedImports: get().unconfirmedImports.filter((i) => i !== id),
        });
        const graph = processor();
        if ((instance.nodes ?? []).length > 0 && wasActive && graph.isActive) {
          try {
            await graph.registerAllKeyboardShortcuts();
            console.log(`${TAG} Re-registered keyboard shortcuts after instance deletion`);
          } catch (error) {
            console.warn(`${TAG} Failed to re-register keyboard shortcuts:`, error);
          }
        }
        try {
          console.log(`${TAG} Deleted instance:`, instance.name);
          processor().clearTriggeredInstance(id);
          if (!wasActive) return;
          const remaining = get().getActiveInstances().length;
          console.log(`${TAG} After delete - Active instances:`, remaining, "Graph should be active:", remaining > 0);
          if (remaining === 0) {
            if (processor().isActive) {
              console.log(`${TAG} Auto-deactivating graph processor after instance deletion`);
              await processor().deactivateGraph();
            }
          } else {
            await graphSyncManager.syncFull(get().instances);
          }
        } catch (error) {
          console.error(`${TAG} Error during post-deletion cleanup:`, error);
        }
      },

      setActiveInstance(id) {
        if (get().activeInstanceId === id) return;
        const instance = get().getInstance(id);
        if (instance) {
          set({ activeInstanceId: id });
          console.log(`${TAG} Set active instance:`, instance.name);
          return;
        }
        console.warn(`${TAG} Cannot set active instance - not found:`, id);
        if (get().activeInstanceId !== null) {
          set({ activeInstanceId: null });
          console.log(`${TAG} Cleared active instance due to invalid ID`);
        }
      },

      clearActiveInstance() {
        set({ activeInstanceId: null });
        console.log(`${TAG} Cleared active instance`);
      },

      getActiveInstance() {
        const id = get().activeInstanceId;
        if (id === null) return null;
        const instance = get().getInstance(id);
        if (instance) return instance;
        console.warn(`${TAG} Active instance no longer exists, clearing:`, id);
        set({ activeInstanceId: null });
        return null;
      },

      async updateInstanceNodes(id, nodes) {
        await changeAndSync(id, { nodes }, ["node sync", "node update", "nodes"], () => graphSyncManager.syncInstanceNodes(id, nodes));
        if (!bothActive(id)) return;
        await reRegister("node update");
        const parameterNodes = nodes.filter((n) => n.type === PARAMETER_TRIGGER_TYPE);
        if (parameterNodes.length === 0) return;
        try {
          const monitor = useParameterMonitorStore.getState();
          if (!monitor.isMonitoring) {
            await monitor.startGlobalMonitoring();
            console.log(`${TAG} Auto-started MOX Parameter Monitor for new parameter trigger nodes`);
          }
          for (const node of parameterNodes) {
            const name = node.data?.parameterId;
            if (typeof name === "string") await monitor.addParameter(name);
          }
        } catch (error) {
          console.warn(`${TAG} Failed to start MOX Parameter Monitor:`, error);
        }
      },

      async updateInstanceEdges(id, edges) {
        await changeAndSync(id, { edges }, ["edge sync", "edge update", "edges"], () => graphSyncManager.syncInstanceEdges(id, edges));
        if (bothActive(id)) await reRegister("edge update");
      },

      async updateInstanceGraph(id, nodes, edges) {
        if (!get().getInstance(id)) return;
        await changeAndSync(id, { nodes, edges }, ["full graph sync", "graph update", "graph"], async () => {
          const instance = get().getInstance(id);
          if (instance) await graphSyncManager.syncInstance(id, instance);
        });
        if (bothActive(id)) await reRegister("graph update");
      },

      async toggleInstanceActive(id) {
        const instance = get().getInstance(id);
        if (!instance) {
          console.warn(`${TAG} Cannot toggle instance - not found:`, id);
          return;
        }
        try {
          await get().setInstanceActive(id, !instance.isActive);
        } catch (error) {
          console.error(`${TAG} Error toggling instance active state:`, error);
        }
      },

      async setInstanceActive(id, active) {
        const instance = get().getInstance(id);
        if (!instance) {
          console.warn(`${TAG} Cannot set instance active - not found:`, id);
          return;
        }
        if (active && get().getImportReview(id).length > 0) {
          console.warn(`${TAG} Imported instance needs confirmation before it can run:`, instance.name);
          return;
        }
        replace(id, { isActive: active });
        console.log(`${TAG} Set instance active state:`, instance.name, active);
        try {
          await graphSyncManager.syncInstanceActivation(id, active);
        } catch (error) {
          console.error(`${TAG} Failed to sync instance activation:`, error);
        }
        try {
          if (!moxService.isConnected) {
            console.log(`${TAG} MOX not connected - graph processor will activate when MOX connects`);
            return;
          }
          const activeInstances = get().getActiveInstances();
          const executable = activeInstances.some((i) => (i.nodes ?? []).length > 0);
          console.log(
            `${TAG} MOX connected - Active instances:`,
            activeInstances.length,
            "Has executable nodes:",
            executable,
            "Graph should be active:",
            executable,
          );
          const graph = processor();
          if (executable && !graph.isActive) {
            console.log(`${TAG} Auto-activating graph processor (MOX connected)`);
            await graph.activateGraph();
          } else if (!executable && graph.isActive) {
            console.log(`${TAG} Auto-deactivating graph processor`);
            await graph.deactivateGraph();
          }
        } catch (error) {
          console.error(`${TAG} Error managing graph processor:`, error);
        }
      },

      getActiveInstances: () => get().instances.filter((i) => i.isActive),

      getInstance: (id) => get().instances.find((i) => i.id === id),

      updateLastModified: (id) => replace(id, { lastModified: Date.now() }),

      async importInstanceFromJson(text) {
        try {
          const { importInstance } = await import("../services/graph_import");
          const imported = importInstance(text);
          const taken = new Set(get().instances.map((i) => i.name));
          let name = imported.name;
          for (let n = 1; taken.has(name); n++) name = `${imported.name} (${n})`;
          const instance = { ...imported, name };
          set({ instances: [...get().instances, instance], unconfirmedImports: [...get().unconfirmedImports, instance.id] });
          console.log(`${TAG} Imported instance:`, name);
          return instance;
        } catch (error) {
          console.error(`${TAG} Failed to import instance:`, error);
          throw error;
        }
      },

      getImportReview(id) {
        const instance = get().getInstance(id);
        return instance && get().unconfirmedImports.includes(id) ? reachingNodes(instance) : [];
      },

      confirmImportedInstance(id) {
        set({ unconfirmedImports: get().unconfirmedImports.filter((i) => i !== id) });
      },
    };
  },
);

// The selection is never carried over a restart; a damaged item must not break the page.
{
  const { instances, unconfirmedImports } = useGraphInstanceStore.getState();
  useGraphInstanceStore.setState({
    activeInstanceId: null,
    instances: Array.isArray(instances) ? instances : [],
    unconfirmedImports: Array.isArray(unconfirmedImports) ? unconfirmedImports : [],
  });
}
