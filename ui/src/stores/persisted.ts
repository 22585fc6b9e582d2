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
   * store, each with its credential key. They are moved once and never laid over the state.
   */
  secrets?: Record<string, string>;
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

/** Drops `field` from the stored item, leaving the rest of it as it is. */
function removeStoredField(name: string, field: string): void {
  const item = readItem(name);
  if (!item || !isRecord(item.state) || !(field in item.state)) return;
  const { [field]: _dropped, ...state } = item.state;
  localStorage.setItem(name, JSON.stringify({ ...item, state }));
}

function storageFor(name: string, secrets: Record<string, string>): PersistStorage<unknown> {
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
      const state = { ...item.state };
      for (const [field, credentialKey] of Object.entries(secrets)) {
        if (!(field in state)) continue;
        const value = state[field];
        delete state[field];
        if (typeof value === "string" && value !== "") void moveSecret(field, credentialKey, value);
        else removeStoredField(key, field);
      }
      return { ...item, state };
    },
    setItem(key, value) {
      const state = isRecord(value.state) ? { ...value.state } : value.state;
      if (isRecord(state)) for (const [field, secret] of unmoved) state[field] = secret;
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
    storage: storageFor(options.name, options.secrets ?? {}) as PersistStorage<Partial<S>>,
    partialize: options.partialize ?? storedFields,
    merge(stored, current) {
      if (!isRecord(stored)) return current;
      const next = { ...current } as Record<string, unknown>;
      const fields = options.load ? options.load(stored) : stored;
      for (const [field, value] of Object.entries(fields)) {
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
