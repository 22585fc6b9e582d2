import { v4 as uuidv4 } from "uuid";
import type { GraphEdgeRecord, GraphInstance, GraphNodeRecord } from "./graph_sync_manager";

export const IMPORT_VERSION = "1.0.0";
/** Deep enough for any node's settings, shallow enough for the back end's reader once wrapped in a call. */
export const MAX_DATA_DEPTH = 32;

type Data = Record<string, unknown>;

export interface ImportFile {
  version: string;
  metadata: { instanceName: string };
  instance: { name: string; isActive: boolean; nodes: Data[]; edges: Data[] };
}

const isRecord = (v: unknown): v is Data => typeof v === "object" && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === "string" && v !== "";
const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
// Keys that would reach an object's prototype if a later step merged the value.
const UNSAFE_KEYS = new Set(["__proto__", "constructor", "prototype"]);

class TooDeep extends Error {}

/** A fresh copy of a parsed JSON value, without prototype-reaching keys; refuses deep nesting. */
function cleanCopy(value: unknown, depth: number): unknown {
  if (Array.isArray(value)) {
    if (depth >= MAX_DATA_DEPTH) throw new TooDeep();
    return value.map((v) => cleanCopy(v, depth + 1));
  }
  if (isRecord(value)) {
    if (depth >= MAX_DATA_DEPTH) throw new TooDeep();
    const out: Data = {};
    for (const [key, v] of Object.entries(value)) if (!UNSAFE_KEYS.has(key)) out[key] = cleanCopy(v, depth + 1);
    return out;
  }
  return value;
}

function checkNode(node: unknown, n: number): void {
  const bad = (what: string) => new Error(`Invalid node at index ${n}: ${what}`);
  if (!isRecord(node)) throw bad("Must be an object");
  if (!isText(node.id)) throw bad("Missing or invalid id");
  if (!isText(node.type)) throw bad("Missing or invalid type");
  if (!isRecord(node.position)) throw bad("Missing or invalid position");
  if (!isFiniteNumber(node.position.x) || !isFiniteNumber(node.position.y)) throw bad("Position must have numeric x and y");
  if (!isRecord(node.data)) throw bad("Missing or invalid data");
  try {
    cleanCopy(node, 0);
  } catch (error) {
    if (error instanceof TooDeep) throw bad("Data is nested too deeply");
    throw error;
  }
}

function checkEdge(edge: unknown, n: number): void {
  const bad = (what: string) => new Error(`Invalid edge at index ${n}: ${what}`);
  if (!isRecord(edge)) throw bad("Must be an object");
  for (const field of ["id", "source", "target"]) if (!isText(edge[field])) throw bad(`Missing or invalid ${field}`);
  // The back end reads a handle as text or nothing.
  for (const field of ["sourceHandle", "targetHandle"]) {
    if (edge[field] !== undefined && edge[field] !== null && typeof edge[field] !== "string") throw bad(`Invalid ${field}`);
  }
  try {
    cleanCopy(edge, 0);
  } catch (error) {
    if (error instanceof TooDeep) throw bad("Data is nested too deeply");
    throw error;
  }
}

/** Returns `value` when it has the form of an import file; throws the first problem found. */
export function validateImportedData(value: unknown): ImportFile {
  if (!isRecord(value)) throw new Error("Invalid file format: Expected JSON object");
  if (!isText(value.version)) throw new Error("Invalid file format: Missing or invalid version");
  if (value.version !== IMPORT_VERSION) {
    throw new Error(`Unsupported version: ${value.version}. This app supports version ${IMPORT_VERSION}`);
  }
  const { metadata, instance } = value;
  if (!isRecord(metadata)) throw new Error("Invalid file format: Missing metadata");
  if (!isText(metadata.instanceName)) throw new Error("Invalid file format: Missing instance name in metadata");
  if (!isRecord(instance)) throw new Error("Invalid file format: Missing instance data");
  if (!isText(instance.name)) throw new Error("Invalid file format: Missing instance name");
  if (typeof instance.isActive !== "boolean") throw new Error("Invalid file format: Invalid isActive field");
  if (!Array.isArray(instance.nodes)) throw new Error("Invalid file format: Nodes must be an array");
  if (!Array.isArray(instance.edges)) throw new Error("Invalid file format: Edges must be an array");
  const seen = new Set<string>();
  instance.nodes.forEach((node: unknown, n: number) => {
    checkNode(node, n);
    // Two nodes under one id would fold into one after the ids are renewed.
    const id = (node as Data).id as string;
    if (seen.has(id)) throw new Error(`Invalid node at index ${n}: Duplicate id`);
    seen.add(id);
  });
  instance.edges.forEach((edge: unknown, n: number) => checkEdge(edge, n));
  return value as unknown as ImportFile;
}

function rewriteHandle(handle: unknown, oldId: string, newId: string): string | undefined {
  if (typeof handle !== "string") return undefined;
  return `${newId}-${handle.replace(`${oldId}-`, "")}`;
}

/** Reads an import file and builds a new, inactive instance with fresh ids. */
export function importInstance(text: string, id?: string): GraphInstance {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error("Invalid JSON format: Unable to parse file");
  }
  const file = validateImportedData(parsed);
  const t = Date.now();
  const instanceId = id ?? uuidv4();

  const newIds = new Map<string, string>();
  const nodes: GraphNodeRecord[] = file.instance.nodes.map((raw) => {
    const node = cleanCopy(raw, 0) as GraphNodeRecord;
    const newId = `${node.id}_${t}`;
    newIds.set(node.id, newId);
    return { ...node, id: newId, data: { ...node.data, instanceId } };
  });

  const edges: GraphEdgeRecord[] = [];
  for (const raw of file.instance.edges) {
    const edge = cleanCopy(raw, 0) as GraphEdgeRecord;
    const source = newIds.get(edge.source);
    const target = newIds.get(edge.target);
    if (source === undefined || target === undefined) continue;
    const copy: GraphEdgeRecord = {
      ...edge,
      id: `${edge.id}_${t}`,
      source,
      target,
      type: typeof edge.type === "string" && edge.type !== "" ? edge.type : "custom",
      data: isRecord(edge.data) ? edge.data : {},
    };
    const sourceHandle = rewriteHandle(edge.sourceHandle, edge.source, source);
    const targetHandle = rewriteHandle(edge.targetHandle, edge.target, target);
    if (sourceHandle === undefined) delete copy.sourceHandle;
    else copy.sourceHandle = sourceHandle;
    if (targetHandle === undefined) delete copy.targetHandle;
    else copy.targetHandle = targetHandle;
    edges.push(copy);
  }

  return { id: instanceId, name: file.instance.name, lastModified: t, isActive: false, nodes, edges };
}
