import { allowDirectory, exists, readDir } from "../platform/files";
import { createPersistedStore } from "./persisted";

export type FolderMountCallback = (path: string) => void;

export interface FolderSettingsState {
  folderPath: string | null;
  hasPermission: boolean;
  lastChecked: number | null;
  setFolderPath(path: string): Promise<void>;
  setPermission(flag: boolean): void;
  validateFolderAccess(): Promise<boolean>;
  clearSettings(): void;
  onFolderMounted(callback: FolderMountCallback): () => void;
  /** Calls `callback` whenever the folder is cleared; the returned function stops that. */
  onFolderCleared(callback: () => void): () => void;
}

// Kept in memory only: they belong to the running page, not to the stored settings.
const mountCallbacks = new Set<FolderMountCallback>();
const clearCallbacks = new Set<() => void>();
const folderCleared = () => {
  for (const callback of [...clearCallbacks]) callback();
};

/** The VTube Studio model folder the user picked, opened to the page's file access. */
export const useFolderSettingsStore = createPersistedStore<FolderSettingsState>(
  {
    name: "mox-settings-storage",
    partialize: ({ folderPath, hasPermission, lastChecked }) => ({ folderPath, hasPermission, lastChecked }),
  },
  (set, get) => ({
    folderPath: null,
    hasPermission: false,
    lastChecked: null,
    async setFolderPath(path) {
      const firstMount = !get().folderPath || !get().hasPermission;
      if (path === "") {
        set({ folderPath: null, hasPermission: false, lastChecked: Date.now() });
        folderCleared();
        return;
      }
      try {
        await allowDirectory(path);
        console.log("Successfully added MOX directory to filesystem scope:", path);
      } catch (error) {
        console.warn("Failed to add directory to filesystem scope:", error);
      }
      set({ folderPath: path, hasPermission: true, lastChecked: Date.now() });
      if (!firstMount) return;
      console.log("Live2D folder mounted for first time, triggering refresh:", path);
      for (const callback of [...mountCallbacks]) {
        try {
          callback(path);
        } catch (error) {
          console.error("Error in folder mount callback:", error);
        }
      }
    },
    setPermission(flag) {
      set({ hasPermission: flag, lastChecked: Date.now() });
    },
    async validateFolderAccess() {
      const { folderPath } = get();
      let ok = false;
      if (folderPath) {
        try {
          ok = (await exists(folderPath)) === true;
          if (ok) await readDir(folderPath);
        } catch (error) {
          console.error("Error validating MOX folder access:", error);
          ok = false;
        }
      }
      set({ hasPermission: ok, lastChecked: Date.now() });
      return ok;
    },
    clearSettings() {
      set({ folderPath: null, hasPermission: false, lastChecked: null });
      folderCleared();
    },
    onFolderMounted(callback) {
      mountCallbacks.add(callback);
      return () => void mountCallbacks.delete(callback);
    },
    onFolderCleared(callback) {
      clearCallbacks.add(callback);
      return () => void clearCallbacks.delete(callback);
    },
  }),
);
