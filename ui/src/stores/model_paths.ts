export type Separator = "/" | "\\";

export const separatorFor = (osType: string): Separator => (osType === "windows" ? "\\" : "/");

/** A single folder entry name: nothing that could climb out of or past its folder. */
export const isPlainName = (name: string) => name !== "" && name !== "." && name !== ".." && !/[\\/\0]/.test(name);

/**
 * `reference` (relative, as a model file writes it) joined onto `base` and normalised;
 * null when it is absolute or climbs above `base`.
 */
export function resolveInside(base: string, reference: string, sep: Separator): string | null {
  if (reference === "" || reference.includes("\0") || /^([\\/]|[A-Za-z]:)/.test(reference)) return null;
  const parts: string[] = [];
  for (const part of reference.split(/[\\/]+/)) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length === 0) return null;
      parts.pop();
    } else parts.push(part);
  }
  if (parts.length === 0) return null;
  return base.replace(/[\\/]+$/, "") + sep + parts.join(sep);
}
