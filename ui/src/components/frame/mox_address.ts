// The avatar-link address settings the main page keeps in web storage.

export const PORT_KEY = "mox_port";
export const URL_KEY = "mox_url";
export const USE_CUSTOM_URL_KEY = "mox_use_custom_url";

export interface AddressSettings {
  port: string;
  /** The custom address without "ws://"; a "wss://" address keeps its scheme. */
  moxUrl: string;
  useCustomUrl: boolean;
}

export const stripWsScheme = (url: string) => url.replace(/^ws:\/\//, "");

/** The whole URL of a custom address: "ws://" in front unless it already asks for TLS. */
export const customUrl = (moxUrl: string) => {
  const address = moxUrl.trim();
  return address.startsWith("wss://") ? address : `ws://${address}`;
};

export function readAddressSettings(): AddressSettings {
  return {
    port: localStorage.getItem(PORT_KEY) ?? "8001",
    moxUrl: stripWsScheme(localStorage.getItem(URL_KEY) ?? "ws://localhost:8001"),
    useCustomUrl: localStorage.getItem(USE_CUSTOM_URL_KEY) === "true",
  };
}

export function writeAddressSettings({ port, moxUrl, useCustomUrl }: AddressSettings): void {
  localStorage.setItem(PORT_KEY, port);
  localStorage.setItem(URL_KEY, customUrl(moxUrl));
  localStorage.setItem(USE_CUSTOM_URL_KEY, useCustomUrl ? "true" : "false");
}

export const connectUrl = ({ port, moxUrl, useCustomUrl }: AddressSettings) =>
  useCustomUrl ? customUrl(moxUrl) : `ws://localhost:${port.trim()}`;
