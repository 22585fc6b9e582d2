import { invoke } from "./index";

// The shell's opener, message box and asset protocol.

export const openUrl = (url: string) => invoke<void>("plugin:opener|open_url", { url });

export const showMessage = (message: string) => invoke<boolean>("plugin:dialog|message", { message });

/** A local file as an address the web view may load (only inside the page's file scope). */
export function assetUrl(path: string): string {
  const absolute = path.startsWith("/") ? path : `/${path}`;
  return `asset://localhost${absolute.split("/").map(encodeURIComponent).join("/")}`;
}
