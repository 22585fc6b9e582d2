import { invoke, listen } from "./index";
import type { UnlistenFn } from "./types";

// The shell's window service for the page's own window.

const call = <T = void>(command: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:window|${command}`, { label: "main", ...args });

/** The event the shell sends whenever the window's inner size changes. */
export const RESIZED_EVENT = "kelvane://resize";

export const minimizeWindow = () => call("minimize");
export const maximizeWindow = () => call("maximize");
export const unmaximizeWindow = () => call("unmaximize");
export const closeWindow = () => call("close");
export const isWindowMaximized = () => call<boolean>("is_maximized");
export const toggleMaximizeWindow = () => call("internal_toggle_maximize");
/** Hands the pressed primary button to the window manager, which moves the window until release. */
export const startDraggingWindow = () => call("start_dragging");
export const setAlwaysOnTop = (value: boolean) => call("set_always_on_top", { value });

export const onWindowResized = (handler: () => void): Promise<UnlistenFn> => listen(RESIZED_EVENT, () => handler());
