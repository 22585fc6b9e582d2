import { create } from "zustand";
import type { MoxModel } from "./mox_types";

export interface MoxConnectionState {
  isConnected: boolean;
  isConnecting: boolean;
  connectionError: string | null;
  modelName: string;
  modelId: string;
  models: MoxModel[];
  setConnected(): void;
  setConnecting(): void;
  setDisconnected(): void;
  setConnectionError(text: string): void;
  updateModelInfo(name: string, id: string): void;
  updateModels(list: MoxModel[]): void;
}

/** What the page shows of the VTube Studio connection: the connection service's own state, written only by it. */
export const useMoxConnectionStore = create<MoxConnectionState>()((set) => ({
  isConnected: false,
  isConnecting: false,
  connectionError: null,
  modelName: "",
  modelId: "",
  models: [],
  setConnected: () => set({ isConnected: true, isConnecting: false, connectionError: null }),
  setConnecting: () => set({ isConnecting: true, connectionError: null }),
  // The error stays: a failure set just before must remain visible.
  setDisconnected: () => set({ isConnected: false, isConnecting: false, modelName: "", modelId: "", models: [] }),
  setConnectionError: (text) => set({ connectionError: text, isConnected: false, isConnecting: false }),
  updateModelInfo: (name, id) => set({ modelName: name, modelId: id }),
  updateModels: (list) => set({ models: list }),
}));
