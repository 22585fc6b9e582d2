import { moxService, type ModelPosition } from "../services/mox_service";
import { createPersistedStore } from "./persisted";

export interface PositionPreset {
  id: string;
  name?: string;
  [field: string]: unknown;
}

export interface ModelControlStore {
  modelPosition: ModelPosition | null;
  localPosition: ModelPosition | null;
  visualRotation: number;
  visualSize: number;
  /** Seconds. */
  fadeTime: number;
  positionOffset: number;
  presetPositions: PositionPreset[];
  editingPreset: string | null;
  editingName: string;
  newPresetName: string;
  isDragging: boolean;
  isActuallyDragging: boolean;
  continuousAction: string | null;
  _initialized: boolean;
  /** Degrees in [0, 360). */
  _continuousRotationRef: number;
  /** Unix milliseconds of the user's last move. */
  _lastUserInteraction: number;

  setModelPosition(p: ModelPosition | null): void;
  setLocalPosition(p: ModelPosition | null): void;
  forceUpdatePosition(p: ModelPosition): void;
  syncWithModelPosition(): void;
  setVisualRotation(v: number): void;
  setVisualSize(v: number): void;
  setFadeTime(v: number): void;
  setPositionOffset(v: number): void;
  setEditingPreset(v: string | null): void;
  setEditingName(v: string): void;
  setNewPresetName(v: string): void;
  setIsDragging(v: boolean): void;
  setIsActuallyDragging(v: boolean): void;
  setContinuousAction(v: string | null): void;
  setPresetPositions(list: PositionPreset[]): void;
  addPreset(p: PositionPreset): void;
  updatePreset(id: string, partial: Partial<PositionPreset>): void;
  deletePreset(id: string): void;
  _initializeEventHandlers(): void;
  _cleanupEventHandlers(): void;
  _handleModelPositionUpdated(p: ModelPosition): void;
}

/** A user's edit this recent is not overwritten by VTube Studio's report of the position. */
export const USER_EDIT_GRACE_MS = 500;

export const samePosition = (a: ModelPosition | null, b: ModelPosition | null) =>
  a === b ||
  (a !== null &&
    b !== null &&
    a.positionX === b.positionX &&
    a.positionY === b.positionY &&
    a.rotation === b.rotation &&
    a.size === b.size);

const normalizedDegrees = (r: number) => ((r % 360) + 360) % 360;

const CONTINUOUS_ROTATIONS = new Set(["rotateLeft", "rotateRight"]);

export const useModelControlStore = createPersistedStore<ModelControlStore>(
  {
    name: "mox_model_control_store",
    partialize: ({ fadeTime, positionOffset, presetPositions }) => ({ fadeTime, positionOffset, presetPositions }),
  },
  (set, get) => {
    // Setters write only a changed value, so an unchanged one neither re-renders nor rewrites web storage.
    const setIfChanged =
      <K extends keyof ModelControlStore>(field: K) =>
      (value: ModelControlStore[K]) => {
        if (get()[field] !== value) set({ [field]: value } as Partial<ModelControlStore>);
      };
    const onPosition = (p: ModelPosition) => get()._handleModelPositionUpdated(p);
    return {
      modelPosition: null,
      localPosition: null,
      visualRotation: 0,
      visualSize: 0,
      fadeTime: 0.2,
      positionOffset: 0,
      presetPositions: [],
      editingPreset: null,
      editingName: "",
      newPresetName: "",
      isDragging: false,
      isActuallyDragging: false,
      continuousAction: null,
      _initialized: false,
      _continuousRotationRef: 0,
      _lastUserInteraction: 0,

      setModelPosition(p) {
        if (samePosition(get().modelPosition, p)) return;
        set({ modelPosition: p, localPosition: p });
      },
      setLocalPosition(p) {
        if (samePosition(get().localPosition, p)) return;
        set({ localPosition: p, _lastUserInteraction: Date.now() });
      },
      forceUpdatePosition: (p) =>
        set({ modelPosition: p, localPosition: p, visualRotation: p.rotation, visualSize: p.size }),
      syncWithModelPosition() {
        const p = get().modelPosition;
        if (p) set({ localPosition: p, visualRotation: p.rotation, visualSize: p.size });
      },
      setVisualRotation: setIfChanged("visualRotation"),
      setVisualSize: setIfChanged("visualSize"),
      setFadeTime: setIfChanged("fadeTime"),
      setPositionOffset: setIfChanged("positionOffset"),
      setEditingPreset: setIfChanged("editingPreset"),
      setEditingName: setIfChanged("editingName"),
      setNewPresetName: setIfChanged("newPresetName"),
      setIsDragging: setIfChanged("isDragging"),
      setIsActuallyDragging: setIfChanged("isActuallyDragging"),
      setContinuousAction: setIfChanged("continuousAction"),
      setPresetPositions(list) {
        if (JSON.stringify(list) !== JSON.stringify(get().presetPositions)) set({ presetPositions: list });
      },
      addPreset: (p) => set((s) => ({ presetPositions: [...s.presetPositions, p] })),
      updatePreset: (id, partial) =>
        set((s) => ({ presetPositions: s.presetPositions.map((p) => (p.id === id ? { ...p, ...partial } : p)) })),
      deletePreset: (id) => set((s) => ({ presetPositions: s.presetPositions.filter((p) => p.id !== id) })),

      _initializeEventHandlers() {
        if (get()._initialized) return;
        moxService.on("modelPositionUpdated", onPosition);
        set({ _initialized: true });
      },
      _cleanupEventHandlers() {
        if (!get()._initialized) return;
        moxService.off("modelPositionUpdated", onPosition);
        set({ _initialized: false });
      },
      _handleModelPositionUpdated(p) {
        const s = get();
        if (s.modelPosition === null) {
          set({ modelPosition: p, localPosition: p, visualRotation: p.rotation, visualSize: p.size });
          return;
        }
        if (samePosition(s.modelPosition, p)) return;
        const userIdle =
          !s.isDragging && !s.isActuallyDragging && Date.now() - s._lastUserInteraction > USER_EDIT_GRACE_MS;
        const next: Partial<ModelControlStore> = userIdle
          ? { modelPosition: p, localPosition: p, visualRotation: p.rotation, visualSize: p.size }
          : { modelPosition: p };
        if (!CONTINUOUS_ROTATIONS.has(s.continuousAction ?? "")) next._continuousRotationRef = normalizedDegrees(p.rotation);
        set(next);
      },
    };
  },
);

export function initializeModelControlStore(): void {
  const store = useModelControlStore.getState();
  if (!store._initialized) store._initializeEventHandlers();
}
