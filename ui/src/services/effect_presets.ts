// The content of an effect preset (also the whole content of an ".effects.json" file) and how it
// maps onto VTube Studio's post-processing settings.

export interface ConfigList {
  ID: string;
  Configs: Record<string, string>;
}
export interface PresetContent {
  ConfigLists: ConfigList[];
  [field: string]: unknown;
}
export interface ConfigPair {
  configID: string;
  configValue: string;
}

import { nameTable } from "./name_table";

type Entry = Record<string, unknown>;
const text = (v: unknown) => (typeof v === "string" ? v : "");
const entries = (v: unknown): Entry[] => (Array.isArray(v) ? v.filter((e) => typeof e === "object" && e !== null) : []);

// By VTube Studio's entry type, which is a name from outside.
const VALUE_FIELDS: ReadonlyMap<string, [string, string]> = new Map([
  ["Float", ["floatValue", "floatDefault"]],
  ["Int", ["intValue", "intDefault"]],
  ["Bool", ["boolValue", "boolDefault"]],
  ["Color", ["colorValue", "colorDefault"]],
  ["String", ["stringValue", "stringDefault"]],
  ["SceneItem", ["stringValue", "stringDefault"]],
]);

const differsFromDefault = (entry: Entry) => {
  const fields = VALUE_FIELDS.get(text(entry.type));
  return fields !== undefined && JSON.stringify(entry[fields[0]]) !== JSON.stringify(entry[fields[1]]);
};

export function configValueText(entry: Entry): string {
  switch (entry.type) {
    case "Float":
    case "Int": {
      const n = entry.type === "Float" ? entry.floatValue : entry.intValue;
      // JavaScript's number text is the shortest round-trip form, exponents below 1e-6 and from 1e21.
      return typeof n === "number" && n !== 0 ? String(n) : "0";
    }
    case "Bool":
      return entry.boolValue === true ? "True" : "False";
    case "Color":
      return text(entry.colorValue) || text(entry.colorDefault) || "FFFFFFFF";
    default:
      return text(entry.stringValue) || text(entry.stringDefault);
  }
}

export function effectGroupId(effect: Entry): string {
  return text(effect.internalID) || text(effect.enumID).toLowerCase();
}

export function configKey(entry: Entry): string {
  return text(entry.internalID) || text(entry.enumID).toLowerCase().replaceAll("_", "-");
}

/** The preset content that reproduces the active effects' settings that differ from their defaults. */
export function buildPresetContent(effectsData: unknown, log: (...a: unknown[]) => void = () => {}): PresetContent {
  const effects = entries(effectsData);
  if (effects.length === 0) return { ConfigLists: [] };
  const lists: ConfigList[] = [{ ID: "post_processing", Configs: { "post_processing-strength": "1" } }];
  for (const effect of effects) {
    if (effect.effectIsActive !== true) continue;
    log("Processing active effect:", effect.enumID, effect.internalID);
    let group: ConfigList | null = null;
    for (const entry of entries(effect.configEntries)) {
      if (!differsFromDefault(entry)) continue;
      if (!group) {
        // Keyed by VTube Studio's config ids.
        group = { ID: effectGroupId(effect), Configs: nameTable() };
        lists.push(group);
      }
      const key = configKey(entry);
      group.Configs[key] = configValueText(entry);
      log("Adding config:", key, group.Configs[key]);
    }
  }
  return { ConfigLists: lists };
}

export interface PresetMapping {
  pairs: ConfigPair[];
  members: number;
  missing: string[];
}

/** Pairs of every preset member whose key names a config entry of the current effects. */
export function mapPresetToConfigs(content: PresetContent, effectsData: unknown): PresetMapping {
  const ids = new Map<string, string>();
  for (const effect of entries(effectsData)) {
    for (const entry of entries(effect.configEntries)) {
      const internal = text(entry.internalID);
      if (internal) ids.set(internal, text(entry.enumID));
    }
  }
  const mapping: PresetMapping = { pairs: [], members: 0, missing: [] };
  for (const group of Array.isArray(content.ConfigLists) ? content.ConfigLists : []) {
    const configs = group?.Configs;
    if (typeof configs !== "object" || configs === null) continue;
    for (const [key, value] of Object.entries(configs)) {
      mapping.members++;
      const id = ids.get(key);
      if (id === undefined) mapping.missing.push(key);
      else mapping.pairs.push({ configID: id, configValue: String(value) });
    }
  }
  return mapping;
}
