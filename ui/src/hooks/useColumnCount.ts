import { useCallback, useEffect, useState } from "react";

export const COLUMN_COUNT_PREFIX = "mox_columns_";

function storedCount(key: string, fallback: number): number {
  try {
    const n = Number.parseInt(localStorage.getItem(COLUMN_COUNT_PREFIX + key) ?? "", 10);
    return n >= 1 && n <= 3 ? n : fallback;
  } catch {
    return fallback;
  }
}

function storeCount(key: string, n: number): void {
  try {
    localStorage.setItem(COLUMN_COUNT_PREFIX + key, String(n));
  } catch (error) {
    console.warn("Failed to save the column count:", error);
  }
}

/** A tab's column count (1 to 3), kept in web storage under "mox_columns_" + the tab key. */
export function useColumnCount(tabKey: string, fallback: number) {
  const [columns, setState] = useState(() => storedCount(tabKey, fallback));
  useEffect(() => storeCount(tabKey, columns), [tabKey, columns]);
  const setColumns = useCallback((n: number) => setState(n), []);
  return { columns, setColumns, breakpoints: { default: columns } };
}
