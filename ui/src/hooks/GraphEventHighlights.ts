import { useEffect } from "react";
import { listen, type UnlistenFn } from "../services/shell";
import { useGraphStore } from "../stores/graph_store";

interface NodeTriggered {
  instanceId: string;
  nodeId: string;
}

interface EdgeTriggered {
  edgeId: string;
}

/** Listens for the back end's node and edge events; the returned function removes the listeners. */
export function registerGraphEventHighlights(): () => void {
  let live = true;
  const stops: UnlistenFn[] = [];
  // A registration that completes after the switch-off must not stay behind.
  const keep = (stop: UnlistenFn) => (live ? stops.push(stop) : stop());

  void (async () => {
    try {
      keep(
        await listen<NodeTriggered>("graph_node_triggered", ({ payload }) => {
          console.log("[Graph] Backend node triggered:", payload);
          useGraphStore.getState().triggerInstanceNode(payload.instanceId, payload.nodeId);
        }),
      );
      keep(
        await listen<EdgeTriggered>("graph_edge_triggered", ({ payload }) => {
          console.log("[Graph] Backend edge triggered:", payload);
          useGraphStore.getState().triggerEdge(payload.edgeId);
        }),
      );
      if (live) console.log("[Graph] Graph event listeners registered");
    } catch (error) {
      console.error("[Graph] Failed to setup graph event listeners:", error);
    }
  })();

  return () => {
    live = false;
    for (const stop of stops.splice(0)) stop();
    console.log("[Graph] Graph event listeners removed");
  };
}

/** Marks what has just fired while the graph processor is active. */
export function GraphEventHighlights(active: boolean): void {
  useEffect(() => (active ? registerGraphEventHighlights() : undefined), [active]);
}
