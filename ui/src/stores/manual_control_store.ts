import {
  defaultConditionalSettings,
  manualControllerService,
  type CustomParameterController,
} from "../services/manual_controller_service";
import { errorText } from "../services/failure";
import { createPersistedStore } from "./persisted";

// A copy of the back end's manual controllers in web storage, given back to the back end when it
// starts empty, so that manual controllers survive a restart of the program.

export interface ManualControlState {
  controllers: CustomParameterController[];
  selectedControllerId: string | null;
  isLoading: boolean;
  error: string | null;
  loadControllers(): Promise<void>;
}

const summary = (list: CustomParameterController[]) => list.map(({ id, name, parameter_name }) => ({ id, name, parameter_name }));

/**
 * Stored records in stored order, then the back end's own. A stored record the back end refused stays
 * as stored, in its place, marked with the reason (`leftOut` names them by place at a restore; the mark
 * names them at later loads), so the next restore sends the same list and the back end takes the same
 * records. The back end's record stands in for the first unmarked stored record of its id; a later one
 * of that id stays as stored too: one it refused before records were marked.
 */
function merged(
  stored: CustomParameterController[],
  backend: CustomParameterController[],
  leftOut?: ReadonlyMap<number, string>,
): CustomParameterController[] {
  const byId = new Map<string, CustomParameterController>();
  for (const c of backend) byId.set(c.id, c);
  const placed = new Set<string>();
  const out: CustomParameterController[] = [];
  stored.forEach((c, index) => {
    const reason = leftOut ? leftOut.get(index) : c.left_out;
    if (reason !== undefined) {
      out.push({ ...c, left_out: reason });
      return;
    }
    const held = byId.get(c.id);
    if (held && !placed.has(c.id)) {
      placed.add(c.id);
      out.push(held);
      return;
    }
    const { left_out: _taken, ...unmarked } = c;
    out.push(unmarked);
  });
  for (const c of backend) if (!placed.has(c.id)) out.push(c);
  return out.map((c) => (c.conditional_settings ? c : { ...c, conditional_settings: defaultConditionalSettings() }));
}

export const useManualControlStore = createPersistedStore<ManualControlState>(
  {
    name: "manual-control-store",
    partialize: ({ controllers, selectedControllerId }) => ({ controllers, selectedControllerId }),
  },
  (set, get) => ({
    controllers: [],
    selectedControllerId: null,
    isLoading: false,
    error: null,
    async loadControllers() {
      set({ isLoading: true, error: null });
      const stored = get().controllers;
      let backend: CustomParameterController[];
      try {
        backend = await manualControllerService.getControllers();
      } catch (error) {
        console.warn("Failed to load from backend, using persisted controllers:", error);
        set({ controllers: stored, isLoading: false, error: `Backend unavailable, using local data: ${errorText(error)}` });
        return;
      }
      if (backend.length === 0 && stored.length > 0) {
        console.log("[ManualControlStore] Backend empty, restoring persisted controllers to backend");
        console.log("[ManualControlStore] Persisted controllers:", summary(stored));
        try {
          const leftOut = (await manualControllerService.restoreControllers(stored)) ?? [];
          const restored = await manualControllerService.getControllers();
          // What the back end left out stays in storage, so a later version or a fix can still take it.
          const error = leftOut.length
            ? `Kept ${leftOut.length} stored controller(s) the backend refused: ${leftOut.map(({ name, reason }) => `${name}: ${reason}`).join("; ")}`
            : null;
          set({ controllers: merged(stored, restored, new Map(leftOut.map(({ index, reason }) => [index, reason]))), isLoading: false, error });
          console.log(`[ManualControlStore] Successfully restored ${restored.length} controllers to backend`);
          console.log("[ManualControlStore] Restored controllers:", summary(restored));
          if (error) console.warn(`[ManualControlStore] ${error}`);
        } catch (error) {
          console.error("[ManualControlStore] Failed to restore controllers:", error);
          set({ controllers: stored, isLoading: false });
        }
        return;
      }
      set({ controllers: merged(stored, backend), isLoading: false });
    },
  }),
);
