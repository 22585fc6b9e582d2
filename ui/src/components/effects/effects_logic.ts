// What the Effects tab computes from VTube Studio's post-processing list.

export type Effect = Record<string, unknown>;
export type ConfigEntry = Record<string, unknown>;
export type Filter = "all" | "active" | "inactive" | "favorites";

export const FAVORITES_KEY = "vfx-favorites";
/** Up to this many shown effects open their cards at once. */
export const OPEN_ALL_LIMIT = 10;

const text = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

export const configEntries = (effect: Effect): ConfigEntry[] =>
  Array.isArray(effect.configEntries) ? effect.configEntries.filter((e): e is ConfigEntry => typeof e === "object" && e !== null) : [];

export const effectId = (effect: Effect) => text(effect.enumID);

/** The stored favourites; anything but a JSON array of texts counts as none. */
export function parseFavorites(stored: string | null): Set<string> {
  if (stored === null) return new Set();
  try {
    const value: unknown = JSON.parse(stored);
    return new Set(Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : []);
  } catch {
    return new Set();
  }
}

export const activationEntry = (effect: Effect) => configEntries(effect).find((e) => Boolean(e.activationConfig));

/** The activation value that switches an effect on: its default, or its maximum when the default is 0 or missing. */
export function activationOnValue(entry: ConfigEntry): string {
  const def = num(entry.floatDefault) ?? 0;
  return String(def !== 0 ? def : (num(entry.floatMax) ?? 1));
}

/** The colour text sent for a picker choice: six digits, then the alpha digits kept from the current value. */
export function pickedColor(pickerHex: string, current: string, hasAlpha: boolean): string {
  const six = pickerHex.replace(/^#/, "");
  const alpha = hasAlpha && current.length >= 8 ? current.slice(6, 8) : "FF";
  return six + alpha;
}

export function shownValue(entry: ConfigEntry): unknown {
  switch (entry.type) {
    case "Float":
      return num(entry.floatValue) ?? num(entry.floatDefault) ?? 0;
    case "Int":
      return num(entry.intValue) ?? num(entry.intDefault) ?? 0;
    case "Bool":
      return typeof entry.boolValue === "boolean" ? entry.boolValue : entry.boolDefault === true;
    case "Color":
      return text(entry.colorValue) || text(entry.colorDefault) || "";
    default:
      return typeof entry.stringValue === "string" ? entry.stringValue : text(entry.stringDefault);
  }
}

export type ShownState = Map<string, boolean>;

export function isShownOn(effect: Effect, shown: ShownState, disabling: boolean): boolean {
  const id = effectId(effect);
  if (!disabling && shown.has(id)) return shown.get(id)!;
  return effect.effectIsActive === true;
}

/** The cards to show: searched, filtered, favourites first, then by name. */
export function visibleEffects(
  effects: Effect[],
  opts: { search: string; filter: Filter; favorites: Set<string>; isOn: (e: Effect) => boolean },
): Effect[] {
  const needle = opts.search.toLowerCase();
  const found = effects.filter((e) => {
    if (needle && !text(e.explanation).toLowerCase().includes(needle) && !effectId(e).toLowerCase().includes(needle)) return false;
    switch (opts.filter) {
      case "active":
        return opts.isOn(e);
      case "inactive":
        return !opts.isOn(e);
      case "favorites":
        return opts.favorites.has(effectId(e));
      default:
        return true;
    }
  });
  return found.sort((a, b) => {
    const fa = opts.favorites.has(effectId(a)) ? 0 : 1;
    const fb = opts.favorites.has(effectId(b)) ? 0 : 1;
    return fa - fb || text(a.explanation).localeCompare(text(b.explanation));
  });
}

/** The cards open after a new filter or search: none for favourites, all of a short list. */
export function initialOpenCards(shown: Effect[], filter: Filter): string[] {
  if (filter === "favorites" || shown.length > OPEN_ALL_LIMIT) return [];
  return shown.map(effectId);
}
