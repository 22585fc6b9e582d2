// Preset ids are creation times in milliseconds; several presets made in one millisecond (a save
// right after another, or many files of one import) get a counter so that no id is taken twice.

export function uniquePresetId(base: string, taken: Iterable<{ id: string }>): string {
  const ids = new Set<string>();
  for (const p of taken) ids.add(p.id);
  if (!ids.has(base)) return base;
  let n = 2;
  while (ids.has(`${base}-${n}`)) n++;
  return `${base}-${n}`;
}
