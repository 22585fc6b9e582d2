import type { ComponentType } from "react";

// Pieces of the main page that other parts of the page provide; each is skipped while absent.

export interface TabFrameProps {
  activeTab: string;
  onTabChange: (tab: string) => void;
  isConnected: boolean;
}

export interface FrameServices {
  /** Stops every animating hotkey button of the model from showing its animation. */
  clearAnimationStates?: (modelId: string) => void;
  TabFrame?: ComponentType<TabFrameProps>;
}

export const frameServices: FrameServices = {};

/** Holds the tab frame's place until it is part of the page. */
export function TabFrameSlot({ activeTab }: TabFrameProps) {
  return <div data-testid="tab-frame-slot" data-active-tab={activeTab} />;
}
