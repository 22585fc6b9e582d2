import { invoke } from "../platform";

export interface GraphPosition {
  x: number;
  y: number;
}

/** A node as the page keeps it; fields beyond these are kept as they are. */
export interface GraphNodeRecord {
  id: string;
  type: string;
  data: Record<string, unknown>;
  position: GraphPosition;
  [field: string]: unknown;
}

export interface GraphEdgeRecord {
  id: string;
  source: string;
  target: string;
  sourceHandle?: string | null;
  targetHandle?: string | null;
  [field: string]: unknown;
}

export interface GraphInstance {
  id: string;
  name: string;
  lastModified: number;
  isActive: boolean;
  nodes: GraphNodeRecord[];
  edges: GraphEdgeRecord[];
}

export interface BackendNode {
  id: string;
  type: string;
  data: unknown;
  position: GraphPosition;
}

export interface BackendEdge {
  id: string;
  source: string;
  target: string;
  source_handle?: string;
  target_handle?: string;
}

export interface BackendInstance {
  id: string;
  name: string;
  last_modified: number;
  is_active: boolean;
  nodes: BackendNode[];
  edges: BackendEdge[];
}

export interface BackendMultiGraph {
  instances: BackendInstance[];
}

export function transformNodeToBackendFormat(node: GraphNodeRecord): BackendNode {
  return { id: node.id, type: node.type, data: node.data, position: node.position };
}

export function transformEdgeToBackendFormat(edge: GraphEdgeRecord): BackendEdge {
  const out: BackendEdge = { id: edge.id, source: edge.source, target: edge.target };
  if (edge.sourceHandle != null) out.source_handle = edge.sourceHandle;
  if (edge.targetHandle != null) out.target_handle = edge.targetHandle;
  return out;
}

// The back end reads the time as an unsigned integer and refuses anything else.
const wholeMillis = (t: number) => (Number.isFinite(t) && t > 0 ? Math.floor(t) : 0);

export function transformInstanceToBackendFormat(instance: GraphInstance): BackendInstance {
  return {
    id: instance.id,
    name: instance.name,
    last_modified: wholeMillis(instance.lastModified),
    is_active: instance.isActive,
    nodes: (instance.nodes ?? []).map(transformNodeToBackendFormat),
    edges: (instance.edges ?? []).map(transformEdgeToBackendFormat),
  };
}

export function transformToBackendFormat(instances: GraphInstance[]): BackendMultiGraph {
  return { instances: instances.map(transformInstanceToBackendFormat) };
}

/** The one road by which graph instances travel to the back end. Failures reach the caller unchanged. */
export class GraphSyncManager {
  async syncInstanceNodes(instanceId: string, nodes: GraphNodeRecord[]): Promise<void> {
    console.log(`[GraphSyncManager] Syncing ${nodes.length} nodes for instance ${instanceId}`);
    await invoke("update_instance_nodes", { instanceId, nodes: nodes.map(transformNodeToBackendFormat) });
    console.log(`[GraphSyncManager] Successfully synced nodes for instance ${instanceId}`);
  }

  async syncInstanceEdges(instanceId: string, edges: GraphEdgeRecord[]): Promise<void> {
    console.log(`[GraphSyncManager] Syncing ${edges.length} edges for instance ${instanceId}`);
    await invoke("update_instance_edges", { instanceId, edges: edges.map(transformEdgeToBackendFormat) });
    console.log(`[GraphSyncManager] Successfully synced edges for instance ${instanceId}`);
  }

  async syncInstanceActivation(instanceId: string, isActive: boolean): Promise<void> {
    console.log(`[GraphSyncManager] Syncing activation for instance ${instanceId}: ${isActive}`);
    await invoke("update_instance_activation", { instanceId, isActive });
    console.log(`[GraphSyncManager] Successfully synced activation for instance ${instanceId}`);
  }

  async syncInstance(instanceId: string, instance: GraphInstance): Promise<void> {
    console.log(`[GraphSyncManager] Syncing complete instance ${instanceId}`);
    await invoke("update_single_instance", { instance: transformInstanceToBackendFormat(instance) });
    console.log(`[GraphSyncManager] Successfully synced complete instance ${instanceId}`);
  }

  async syncFull(instances: GraphInstance[]): Promise<void> {
    console.log(`[GraphSyncManager] Full sync for ${instances.length} instances`);
    await invoke("update_multi_instance_graph", { multiGraph: transformToBackendFormat(instances) });
    console.log("[GraphSyncManager] Successfully completed full sync");
  }
}

export const graphSyncManager = new GraphSyncManager();
