// The shell as the page's components and hooks reach it: back-end commands and events, the window,
// the dialogs, the file access and the opener. Only services talk to the platform layer itself.
export { invoke, listen, type UnlistenFn } from "../platform";
export { exists, osType, pickFolder, readDir } from "../platform/files";
export { openUrl, showMessage } from "../platform/opener";
export {
  closeWindow,
  isWindowMaximized,
  maximizeWindow,
  minimizeWindow,
  onWindowResized,
  setAlwaysOnTop,
  startDraggingWindow,
  toggleMaximizeWindow,
  unmaximizeWindow,
} from "../platform/window";
