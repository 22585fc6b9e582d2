import { deleteSecret, loadSecret, saveSecret } from "../platform/credentials";

// Store fields that live in the credential store: loaded once at start, saved on every change,
// deleted when set to null. Log lines name the key, never the value.

export interface SecretField<S> {
  key: string;
  /** A value found in web storage at start (being moved by the store's persistence). */
  found: string | null;
  get(state: S): string | null;
  set(value: string | null): void;
}

interface Subscribable<S> {
  getState(): S;
  subscribe(listener: (state: S, previous: S) => void): () => void;
}

export interface KeptSecrets {
  /** Resolves once every field holds its stored value; never rejects. */
  loaded: Promise<void>;
  /** Deletes every entry, also one not loaded yet, whose load then no longer fills its field. */
  forget(): void;
}

export function keepSecrets<S>(store: Subscribable<S>, fields: SecretField<S>[]): KeptSecrets {
  const kept = fields.map((field) => keepSecret(store, field));
  return {
    loaded: Promise.all(kept.map((k) => k.loaded)).then(() => undefined),
    forget: () => kept.forEach((k) => k.forget()),
  };
}

function keepSecret<S>(store: Subscribable<S>, field: SecretField<S>) {
  // The value the credential store is known to hold (undefined: not known yet).
  let synced: string | null | undefined = field.found ?? undefined;
  let changedMeanwhile = false;
  const write = (value: string | null) => {
    changedMeanwhile = true;
    synced = value;
    const done = value === null ? deleteSecret(field.key) : saveSecret(field.key, value);
    done.catch((error) => console.error(`Failed to update ${field.key} in the credential store:`, error));
  };
  store.subscribe((state, previous) => {
    const value = field.get(state);
    if (value !== field.get(previous) && value !== synced) write(value);
  });

  const load = async () => {
    if (field.found !== null) {
      if (field.get(store.getState()) === null) field.set(field.found);
      return;
    }
    try {
      const stored = await loadSecret(field.key);
      if (changedMeanwhile) return;
      synced = stored;
      if (stored !== null) field.set(stored);
    } catch (error) {
      console.warn(`Failed to load ${field.key} from the credential store:`, error);
    }
  };
  return {
    loaded: load(),
    forget: () => {
      if (synced !== null) write(null);
      changedMeanwhile = true;
    },
  };
}
