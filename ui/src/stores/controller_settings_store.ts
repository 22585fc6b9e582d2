import { createPersistedStore } from "./persisted";

// Which parameter controllers the user has enabled. The list of options is fixed; only the
// enabled flags come from web storage.

export type ControllerId = "gamepad" | "hardware" | "time" | "audio" | "lol";

export interface ControllerOption {
  id: ControllerId;
  name: string;
  description: string;
  enabled: boolean;
  category: ControllerId;
}

const OPTIONS: ReadonlyArray<Omit<ControllerOption, "enabled">> = [
  { id: "gamepad", name: "Gamepad Controller", description: "Monitor Xbox/PlayStation controllers", category: "gamepad" },
  { id: "hardware", name: "Hardware Monitor", description: "Monitor CPU usage, GPU usage/temp, and memory metrics", category: "hardware" },
  { id: "time", name: "Time Controller", description: "Monitor current time (hours, minutes, seconds)", category: "time" },
  { id: "audio", name: "Audio Controller", description: "Monitor audio input/output levels", category: "audio" },
  { id: "lol", name: "League of Legends", description: "Monitor in-game stats (health, mana, KDA, abilities)", category: "lol" },
];

export interface ControllerSettingsState {
  controllerOptions: ControllerOption[];
  toggleController(id: string, enabled: boolean): void;
  getEnabledControllersByCategory(category: string): ControllerOption[];
  getControllerOption(id: string): ControllerOption | undefined;
  enabledCount(): number;
  isGamepadEnabled(): boolean;
  isHardwareEnabled(): boolean;
  isTimeEnabled(): boolean;
  isAudioEnabled(): boolean;
  isLoLEnabled(): boolean;
}

/** The fixed options, each enabled as the stored option of its id says; other stored ids are dropped. */
function withStoredFlags(stored: unknown): ControllerOption[] {
  const flags = new Map<string, boolean>();
  if (Array.isArray(stored)) {
    for (const option of stored) {
      if (option && typeof option === "object" && typeof option.id === "string" && typeof option.enabled === "boolean") {
        flags.set(option.id, option.enabled);
      }
    }
  }
  return OPTIONS.map((o) => ({ ...o, enabled: flags.get(o.id) ?? false }));
}

export const useControllerSettingsStore = createPersistedStore<ControllerSettingsState>(
  {
    name: "controller-settings",
    partialize: ({ controllerOptions }) => ({ controllerOptions }),
    merge: (stored, current) => ({ ...current, controllerOptions: withStoredFlags(stored.controllerOptions) }),
  },
  (set, get) => {
    const enabled = (id: ControllerId) => get().controllerOptions.find((o) => o.id === id)?.enabled ?? false;
    return {
      controllerOptions: withStoredFlags(undefined),
      toggleController: (id, flag) => {
        if (!get().controllerOptions.some((o) => o.id === id)) return;
        set({ controllerOptions: get().controllerOptions.map((o) => (o.id === id ? { ...o, enabled: flag } : o)) });
      },
      getEnabledControllersByCategory: (category) => get().controllerOptions.filter((o) => o.enabled && o.category === category),
      getControllerOption: (id) => get().controllerOptions.find((o) => o.id === id),
      enabledCount: () => get().controllerOptions.filter((o) => o.enabled).length,
      isGamepadEnabled: () => enabled("gamepad"),
      isHardwareEnabled: () => enabled("hardware"),
      isTimeEnabled: () => enabled("time"),
      isAudioEnabled: () => enabled("audio"),
      isLoLEnabled: () => enabled("lol"),
    };
  },
);
