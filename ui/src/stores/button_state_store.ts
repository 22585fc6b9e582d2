import type { ButtonState } from "../services/hotkey_board";
import { createPersistedStore } from "./persisted";

export type { ButtonState } from "../services/hotkey_board";

/** Group key (the model id) -> button id (the hotkey id) -> state. */
export type ButtonStates = Record<string, Record<string, ButtonState>>;

export interface ButtonStateStore {
  buttonStates: ButtonStates;
  setButtonState(group: string, id: string, state: ButtonState): void;
  updateButtonState(group: string, id: string, partial: Partial<ButtonState>): void;
  clearButtonStates(group?: string): void;
  getButtonState(group: string, id: string): ButtonState | undefined;
  clearAnimationStates(group: string): void;
  setMultipleButtonStates(group: string, states: Record<string, ButtonState>): void;
  updateMultipleButtonStates(group: string, partials: Record<string, Partial<ButtonState>>): void;
}

export const DEFAULT_BUTTON_STATE: ButtonState = { isActive: false, isAnimating: false };

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** Only active buttons outlive the page, and never as animating. */
export function reduceButtonStates(states: unknown): ButtonStates {
  const reduced: ButtonStates = {};
  if (!isRecord(states)) return reduced;
  for (const [group, buttons] of Object.entries(states)) {
    reduced[group] = {};
    if (!isRecord(buttons)) continue;
    for (const [id, state] of Object.entries(buttons)) {
      if (isRecord(state) && state.isActive === true) reduced[group][id] = { isActive: true, isAnimating: false };
    }
  }
  return reduced;
}

const withoutAnimation = (state: ButtonState): ButtonState => {
  const { animationDuration: _dropped, ...rest } = state;
  return { ...rest, isAnimating: false };
};

export const useButtonStateStore = createPersistedStore<ButtonStateStore>(
  {
    name: "mox_button_states",
    partialize: ({ buttonStates }) => ({ buttonStates: reduceButtonStates(buttonStates) }),
    load: (stored) => ("buttonStates" in stored ? { buttonStates: reduceButtonStates(stored.buttonStates) } : {}),
  },
  (set, get) => {
    const putGroup = (group: string, change: (buttons: Record<string, ButtonState>) => Record<string, ButtonState>) =>
      set((s) => ({ buttonStates: { ...s.buttonStates, [group]: change(s.buttonStates[group] ?? {}) } }));
    return {
      buttonStates: {},
      setButtonState: (group, id, state) => putGroup(group, (buttons) => ({ ...buttons, [id]: state })),
      updateButtonState: (group, id, partial) =>
        putGroup(group, (buttons) => ({ ...buttons, [id]: { ...(buttons[id] ?? DEFAULT_BUTTON_STATE), ...partial } })),
      clearButtonStates(group) {
        if (group === undefined) {
          set({ buttonStates: {} });
          return;
        }
        set((s) => {
          const { [group]: _gone, ...rest } = s.buttonStates;
          return { buttonStates: rest };
        });
      },
      getButtonState: (group, id) => get().buttonStates[group]?.[id],
      clearAnimationStates(group) {
        const buttons = get().buttonStates[group];
        if (!buttons || !Object.values(buttons).some((b) => b.isAnimating)) return;
        putGroup(group, (current) =>
          Object.fromEntries(Object.entries(current).map(([id, b]) => [id, b.isAnimating ? withoutAnimation(b) : b])),
        );
      },
      setMultipleButtonStates: (group, states) => putGroup(group, (buttons) => ({ ...buttons, ...states })),
      updateMultipleButtonStates: (group, partials) =>
        putGroup(group, (buttons) => {
          const next = { ...buttons };
          for (const [id, partial] of Object.entries(partials)) next[id] = { ...(buttons[id] ?? DEFAULT_BUTTON_STATE), ...partial };
          return next;
        }),
    };
  },
);
