import { create } from "zustand";
import { invoke } from "../platform";

export type BridgeStatus = "checking" | "ready" | "failed";

interface BridgeStatusState {
  status: BridgeStatus;
  platform: string | null;
  error: string | null;
  check(): Promise<void>;
}

/** Whether the native side answers, and the platform name it gives. */
export const useBridgeStatusStore = create<BridgeStatusState>()((set) => ({
  status: "checking",
  platform: null,
  error: null,
  async check() {
    set({ status: "checking", error: null });
    try {
      const platform = await invoke<string>("get_platform");
      set({ status: "ready", platform, error: null });
    } catch (error) {
      const text = typeof error === "string" ? error : String(error);
      console.error("[Bridge] get_platform failed:", text);
      set({ status: "failed", platform: null, error: text });
    }
  },
}));
