import { createPersistedStore } from "./persisted";

export interface AccordionStore {
  /** List key -> ids of the open items. */
  expandedItems: Record<string, string[]>;
  setExpandedItems(key: string, ids: string[]): void;
  expandAllItems(key: string, ids: string[]): void;
  toggleItem(key: string, id: string): void;
  collapseAllItems(key: string): void;
  getExpandedItems(key: string): string[];
}

export const useAccordionStore = createPersistedStore<AccordionStore>(
  { name: "accordion-storage", partialize: ({ expandedItems }) => ({ expandedItems }) },
  (set, get) => {
    const put = (key: string, ids: string[]) => set((s) => ({ expandedItems: { ...s.expandedItems, [key]: ids } }));
    return {
      expandedItems: {},
      setExpandedItems: (key, ids) => put(key, [...ids]),
      expandAllItems: (key, ids) => put(key, [...ids]),
      toggleItem(key, id) {
        const ids = get().getExpandedItems(key);
        put(key, ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]);
      },
      collapseAllItems: (key) => put(key, []),
      getExpandedItems: (key) => get().expandedItems[key] ?? [],
    };
  },
);
