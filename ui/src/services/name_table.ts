// Tables keyed by names from outside the page: model files, VTube Studio's answers, stored state,
// imported files. A plain object already answers to "constructor", "toString" and the rest of
// Object.prototype, and a write to "__proto__" replaces its prototype instead of adding an entry;
// an object without a prototype holds only what was put in it, and still writes as JSON.

/** A new table holding the own entries of each of `from`, later ones winning. */
export function nameTable<T>(...from: Array<Readonly<Record<string, T>> | null | undefined>): Record<string, T> {
  return Object.assign(Object.create(null) as Record<string, T>, ...from);
}

/** `table[name]` when the table holds that name itself, never what it inherits. */
export const ownEntry = <T>(table: Readonly<Record<string, T>> | null | undefined, name: string): T | undefined =>
  table != null && Object.hasOwn(table, name) ? table[name] : undefined;
