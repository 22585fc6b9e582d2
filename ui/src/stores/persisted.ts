import { create, type StateCreator, type StoreApi, type UseBoundStore } from "zustand";
import { persist, type PersistOptions, type PersistStorage, type StorageValue } from "zustand/middleware";
import { saveSecret } from "../platform/credentials";

export interface PersistedOptions<S> {
  /** The web-storage item holding this store. */
  name: string;
  /** The fields written to web storage; every field that is not an action unless given. */
  partialize?: (state: S) => Partial<S>;
  /**
   * Fields that older versions kept in web storage but that belong in the credential
   * store, each with its credential key; a nested field is named by its dotted path
   * ("config.password"). They are moved once and never laid over the state.
   */
  secrets?: Record<string, string>;
  /** Told of each secret found in web storage, so the store can hold it before the move ends. */
  onSecretFound?: (field: string, value: string) => void;
  /** Replaces the field-by-field merge of the stored fields into the initial state. */
  merge?: (stored: Record<string, unknown>, current: S) => S;
  /** Runs after the stored state has been laid over the initial state (also on a rehydrate). */
  onLoaded?: (state: S) => void;
  /** Turns the stored fields into the fields laid over the initial state; as stored unless given. */
  load?: (stored: Record<string, unknown>) => Record<string, unknown>;
}

type Persisted<S> = UseBoundStore<StoreApi<S>> & { persist: PersistHandle };
type PersistHandle = { rehydrate: () => Promise<void> | void };

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function readItem(name: string): StorageValue<Record<string, unknown>> | null {
  const text = localStorage.getItem(name);
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? (value as unknown as StorageValue<Record<string, unknown>>) : null;
  } catch {
    console.warn(`Stored item "${name}" is not JSON; starting from the initial state`);
    return null;
  }
}

/** The record holding the last part of a dotted path, and that part; null when the path is absent. */
function parentOf(state: Record<string, unknown>, path: string): [Record<string, unknown>, string] | null {
  const parts = path.split(".");
  let record = state;
  for (const part of parts.slice(0, -1)) {
    const next = record[part];
    if (!isRecord(next)) return null;
    record = next;
  }
  const last = parts[parts.length - 1];
  return last in record ? [record, last] : null;
}

/** A copy of `state` whose records along `path` are copies too, so the field can be changed. */
function copyAlong(state: Record<string, unknown>, path: string): Record<string, unknown> {
  const copy = { ...state };
  let record = copy;
  for (const part of path.split(".").slice(0, -1)) {
    if (!isRecord(record[part])) return copy;
    record[part] = { ...(record[part] as Record<string, unknown>) };
    record = record[part] as Record<string, unknown>;
  }
  return copy;
}

/** Drops `field` (a dotted path) from the stored item, leaving the rest of it as it is. */
function removeStoredField(name: string, field: string): void {
  const item = readItem(name);
  if (!item || !isRecord(item.state)) return;
  const state = copyAlong(item.state, field);
  const found = parentOf(state, field);
  if (!found) return;
  delete found[0][found[1]];
  localStorage.setItem(name, JSON.stringify({ ...item, state }));
}

function storageFor(
  name: string,
  secrets: Record<string, string>,
  onSecretFound?: (field: string, value: string) => void,
): PersistStorage<unknown> {
  // Secrets read from the item but not yet saved in the credential store: writes keep
  // them in the item so that a failed move loses nothing.
  const unmoved = new Map<string, unknown>();

  const moveSecret = async (field: string, key: string, value: string) => {
    unmoved.set(field, value);
    try {
      await saveSecret(key, value);
      unmoved.delete(field);
      removeStoredField(name, field);
    } catch (error) {
      console.warn(`Could not move ${field} of "${name}" to the credential store:`, error);
    }
  };

  return {
    getItem(key) {
      const item = readItem(key);
      if (!item) return null;
      if (!isRecord(item.state)) return { ...item, state: {} };
      let state: Record<string, unknown> = { ...item.state };
      for (const [field, credentialKey] of Object.entries(secrets)) {
        state = copyAlong(state, field);
        const found = parentOf(state, field);
        if (!found) continue;
        const value = found[0][found[1]];
        delete found[0][found[1]];
        if (typeof value === "string" && value !== "") {
          onSecretFound?.(field, value);
          void moveSecret(field, credentialKey, value);
        } else {
          removeStoredField(key, field);
        }
      }
      return { ...item, state };
    },
    setItem(key, value) {
      let state = value.state;
      for (const [field, secret] of unmoved) {
        if (!isRecord(state)) break;
        state = copyAlong(state, field);
        const parts = field.split(".");
        let record = state as Record<string, unknown>;
        for (const part of parts.slice(0, -1)) {
          if (!isRecord(record[part])) record[part] = {};
          record = record[part] as Record<string, unknown>;
        }
        record[parts[parts.length - 1]] = secret;
      }
      const text = JSON.stringify({ ...value, state });
      if (localStorage.getItem(key) === text) return;
      localStorage.setItem(key, text);
    },
    removeItem(key) {
      localStorage.removeItem(key);
    },
  };
}

const storedFields = <S>(state: S): Partial<S> =>
  Object.fromEntries(Object.entries(state as object).filter(([, v]) => typeof v !== "function")) as Partial<S>;

/**
 * A page store kept in one web-storage item as {"state", "version": 0}. The stored fields are
 * laid over the initial state one by one; an action is never replaced by a stored value.
 */
export function createPersistedStore<S extends object>(
  options: PersistedOptions<S>,
  initializer: StateCreator<S, [], []>,
): Persisted<S> {
  const persistOptions: PersistOptions<S, Partial<S>> = {
    name: options.name,
    version: 0,
    storage: storageFor(options.name, options.secrets ?? {}, options.onSecretFound) as PersistStorage<Partial<S>>,
    partialize: options.partialize ?? storedFields,
    merge(stored, current) {
      if (!isRecord(stored)) return current;
      if (options.merge) return options.merge(stored, current);
      const next = { ...current } as Record<string, unknown>;
      const fields = options.load ? options.load(stored) : stored;
      for (const [field, value] of Object.entries(fields)) {
        // A stored "__proto__" or "constructor" names no field of the state: it would reach its prototype.
        if (field in Object.prototype && !Object.hasOwn(next, field)) continue;
        if (typeof next[field] !== "function" && value !== undefined) next[field] = value;
      }
      return next as S;
    },
    onRehydrateStorage: () => (state) => {
      if (state) options.onLoaded?.(state);
    },
  };
  return create<S>()(persist(initializer as StateCreator<S, [["zustand/persist", unknown]], []>, persistOptions)) as unknown as Persisted<S>;
}
