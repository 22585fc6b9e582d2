import { invoke } from "./index";

// The operating system's credential store, reached through the shell by key name.

export function saveSecret(key: string, value: string): Promise<void> {
  return invoke<void>("plugin:credentials|save", { key, value });
}

/** The stored secret, or null when nothing is stored under the key. */
export async function loadSecret(key: string): Promise<string | null> {
  const value = await invoke<string | null>("plugin:credentials|load", { key });
  return typeof value === "string" ? value : null;
}

export function deleteSecret(key: string): Promise<void> {
  return invoke<void>("plugin:credentials|delete", { key });
}
