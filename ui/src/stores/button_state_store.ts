import type { ButtonState } from "../services/hotkey_board";
import { nameTable, ownEntry } from "../services/name_table";
import { createPersistedStore } from "./persisted";

export type { ButtonState } from "../services/hotkey_board";

/** Group key (the model id) -> button id (the hotkey id) -> state; both levels are `nameTable`s. */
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
  const reduced: ButtonStates = nameTable();
  if (!isRecord(states)) return reduced;
  for (const [group, buttons] of Object.entries(states)) {
    reduced[group] = nameTable();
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
    const groupOf = (group: string) => ownEntry(get().buttonStates, group);
    // Writes a changed copy of one group; `change` may alter the copy it is given. The copies are
    // tables without a prototype, never spreads into plain objects: the ids come from outside.
    const putGroup = (group: string, change: (buttons: Record<string, ButtonState>) => void) =>
      set((s) => {
        const buttons = nameTable(ownEntry(s.buttonStates, group));
        change(buttons);
        return { buttonStates: nameTable(s.buttonStates, { [group]: buttons }) };
      });
    const update = (buttons: Record<string, ButtonState>, partials: Record<string, Partial<ButtonState>>) => {
      for (const [id, partial] of Object.entries(partials)) buttons[id] = { ...(ownEntry(buttons, id) ?? DEFAULT_BUTTON_STATE), ...partial };
    };
    return {
      buttonStates: nameTable(),
      setButtonState: (group, id, state) => putGroup(group, (buttons) => void (buttons[id] = state)),
      updateButtonState: (group, id, partial) => putGroup(group, (buttons) => update(buttons, { [id]: partial })),
      clearButtonStates(group) {
        if (group === undefined) {
          set({ buttonStates: nameTable() });
          return;
        }
        set((s) => {
          const rest = nameTable(s.buttonStates);
          delete rest[group];
          return { buttonStates: rest };
        });
      },
      getButtonState: (group, id) => ownEntry(groupOf(group), id),
      clearAnimationStates(group) {
        const buttons = groupOf(group);
        if (!buttons || !Object.values(buttons).some((b) => b.isAnimating)) return;
        putGroup(group, (current) => {
          for (const [id, b] of Object.entries(current)) if (b.isAnimating) current[id] = withoutAnimation(b);
        });
      },
      setMultipleButtonStates: (group, states) => putGroup(group, (buttons) => void Object.assign(buttons, states)),
      updateMultipleButtonStates: (group, partials) => putGroup(group, (buttons) => update(buttons, partials)),
    };
  },
);
