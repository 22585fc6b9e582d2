import { errorText } from "../services/failure";

// The start of a back-end controller with avatar-parameter feeding: create its parameters, then
// start it. Shared by the gamepad, clock, audio and hardware stores.

export interface MonitoringState {
  isMonitoring: boolean;
  error: string | null;
}

export interface ControllerStart {
  /** "[Gamepad]" */
  tag: string;
  /** "gamepad" */
  kind: string;
  createParameters(): Promise<void>;
  startWithMOX(): Promise<void>;
  /** Put before the failure in `error`. */
  errorPrefix: string;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export async function startControllerWithMOX(
  controller: ControllerStart,
  get: () => MonitoringState,
  set: (state: Partial<MonitoringState>) => void,
): Promise<void> {
  const { tag, kind } = controller;
  if (get().isMonitoring) {
    console.log(`${tag} Frontend: Already monitoring, skipping`);
    return;
  }
  try {
    console.log(`${tag} Frontend: Starting ${kind} monitoring with MOX integration`);
    console.log(`${tag} Frontend: Creating ${kind} parameters in MOX`);
    await controller.createParameters();
    console.log(`${tag} Frontend: ${capitalised(kind)} parameters created successfully`);
    console.log(`${tag} Frontend: Starting ${kind} monitoring with MOX`);
    await controller.startWithMOX();
    set({ isMonitoring: true, error: null });
    console.log(`${tag} Frontend: ${capitalised(kind)} monitoring started successfully`);
  } catch (error) {
    console.error(`${tag} Frontend: Failed to start monitoring:`, error);
    set({ isMonitoring: false, error: `${controller.errorPrefix}${errorText(error)}` });
  }
}
