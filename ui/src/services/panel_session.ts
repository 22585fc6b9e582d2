// The panel stores' part of each VTube Studio session: the model control follows the model's
// position while a session lasts, and a manual disconnect stops every hotkey countdown.
import { initializeModelControlStore, useModelControlStore } from "../stores/model_control_store";
import { cleanupHotkeyTimers } from "./animation_timers";
import { sessionServices } from "./session_services";

export function registerPanelSessionServices(): void {
  sessionServices.initializeModelControlStore = initializeModelControlStore;
  sessionServices.cleanupModelControlStore = () => useModelControlStore.getState()._cleanupEventHandlers();
  sessionServices.cleanupHotkeyTimers = cleanupHotkeyTimers;
}

registerPanelSessionServices();
