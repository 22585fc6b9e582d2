// What the hotkey board makes of VTube Studio's hotkeys and the model file's: the entries, their
// groups in display order, and the button-state changes that expressions and animations cause.
import type { ModelHotkey } from "./model_file";
import { nameTable, ownEntry } from "./name_table";
import type { HotkeyTriggers } from "./trigger_keys";

export type { AnimationState } from "./mox_types";

export type GroupingMode = "type" | "folder";
export const GROUPING_MODE_KEY = "hotkeys-grouping-mode";
export const UNCATEGORIZED = "Uncategorized";

export interface BoardHotkey {
  hotkeyID: string;
  name: string;
  type: string;
  file: string;
  description?: string;
  keyCombination?: unknown[];
  onScreenButtonID?: unknown;
  originalTriggers?: HotkeyTriggers;
  [field: string]: unknown;
}

/** Group key -> its entries; the keys are folder names and type ids from outside, so it has no prototype. */
export type Groups = Record<string, BoardHotkey[]>;

export interface Expression {
  active?: boolean;
  usedInHotkeys?: unknown[];
  [field: string]: unknown;
}

/** One hotkey button's look. */
export interface ButtonState {
  isActive: boolean;
  isAnimating: boolean;
  /** Seconds; present only while animating. */
  animationDuration?: number;
  isBouncing?: boolean;
  [field: string]: unknown;
}

type States = Record<string, ButtonState | undefined>;
/** Hotkey id -> the change of its button; made with `nameTable`, as the ids come from outside. */
export type StateChanges = Record<string, Partial<ButtonState>>;

const text = (v: unknown) => (typeof v === "string" ? v : "");

export const parseGroupingMode = (v: unknown): GroupingMode | null => (v === "type" || v === "folder" ? v : null);

/** The board entry of one model-file hotkey. */
export function entryFromModelHotkey(h: ModelHotkey): BoardHotkey {
  const triggers = (typeof h.Triggers === "object" && h.Triggers !== null ? h.Triggers : {}) as HotkeyTriggers;
  return {
    name: text(h.Name),
    type: text(h.Action),
    description: text(h.Name),
    file: text(h.File),
    hotkeyID: text(h.HotkeyID),
    keyCombination: [],
    onScreenButtonID: triggers.ScreenButton,
    originalTriggers: triggers,
  };
}

export const folderOf = (h: ModelHotkey) => text(h.Folder) || UNCATEGORIZED;

function groupBy<T>(items: T[], key: (item: T) => string, entry: (item: T) => BoardHotkey): Groups {
  const groups: Groups = nameTable();
  for (const item of items) (groups[key(item)] ??= []).push(entry(item));
  return groups;
}

export const groupByType = (entries: BoardHotkey[]): Groups => groupBy(entries, (e) => e.type, (e) => e);

/** The model file's hotkeys as entries, grouped by their type or by their folder. */
export function groupModelHotkeys(hotkeys: ModelHotkey[], mode: GroupingMode): Groups {
  if (mode === "type") return groupByType(hotkeys.map(entryFromModelHotkey));
  return groupBy(hotkeys, folderOf, entryFromModelHotkey);
}

/** Type groups in ascending character-code order of the type id. */
export const typeGroupOrder = (groups: Groups) =>
  Object.keys(groups)
    .filter((k) => groups[k].length > 0)
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

/** Folder groups by locale-aware name, "Uncategorized" last. */
export const folderGroupOrder = (groups: Groups) =>
  Object.keys(groups)
    .filter((k) => groups[k].length > 0)
    .sort((a, b) => (a === UNCATEGORIZED ? 1 : b === UNCATEGORIZED ? -1 : a.localeCompare(b)));

export const sameHotkeyList = (a: BoardHotkey[], b: BoardHotkey[]) =>
  a.length === b.length && a.every((h, i) => h?.hotkeyID === b[i]?.hotkeyID);

/** Expression entries whose on state differs from what the active expressions say. */
export function expressionChanges(entries: BoardHotkey[], expressions: unknown[], states: States): StateChanges {
  const on = new Set<string>();
  for (const e of expressions as Expression[]) {
    if (e?.active !== true || !Array.isArray(e.usedInHotkeys)) continue;
    // VTube Studio lists each hotkey as {name, id}.
    for (const used of e.usedInHotkeys) {
      const id = typeof used === "string" ? used : (used as { id?: unknown } | null)?.id;
      if (typeof id === "string") on.add(id);
    }
  }
  const changes: StateChanges = nameTable();
  for (const entry of entries) {
    if (!entry.type.includes("Expression")) continue;
    const isActive = on.has(entry.hotkeyID);
    // A button with no stored state counts as differing.
    if (ownEntry(states, entry.hotkeyID)?.isActive !== isActive) changes[entry.hotkeyID] = { isActive };
  }
  return changes;
}

export function idleAnimationChanges(entries: BoardHotkey[], name: unknown): StateChanges {
  const changes: StateChanges = nameTable();
  for (const entry of entries) if (entry.type === "ChangeIdleAnimation") changes[entry.hotkeyID] = { isActive: entry.file === name };
  return changes;
}

export const STOP_ANIMATING: Partial<ButtonState> = { isAnimating: false, animationDuration: undefined };

/** Every animating "TriggerAnimation" entry stops animating. */
export function stopAnimationChanges(entries: BoardHotkey[], states: States): StateChanges {
  const changes: StateChanges = nameTable();
  for (const entry of entries) {
    if (entry.type !== "TriggerAnimation") continue;
    if (ownEntry(states, entry.hotkeyID)?.isAnimating) changes[entry.hotkeyID] = STOP_ANIMATING;
  }
  return changes;
}

/** The first "TriggerAnimation" entry that plays the animation `name`. */
export const animationEntry = (entries: BoardHotkey[], name: unknown) =>
  entries.find((e) => e.type === "TriggerAnimation" && e.file === name);
