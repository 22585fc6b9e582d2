// English texts of the connection controls, by translation key.
export const HEADER_TEXTS: Record<string, string> = {
  "header.connecting": "Connecting...",
  "header.connected": "Connected",
  "header.disconnected": "Disconnected",
  "header.connectionFailed": "Connection Failed",
  "header.ip": "IP",
  "header.port": "Port",
  "header.connectionSettings": "Connection Settings",
  "header.connectionSettingsDescription": "Configure the WebSocket connection for VTube Studio.",
  "header.useCustomUrl": "Use custom URL",
  "header.ipAddressOrHostname": "IP Address or Hostname",
  "header.ipPlaceholder": "192.168.1.100:8001 or localhost:8001",
  "header.invalidInput": "Invalid input. Please enter an IP address or hostname (with optional port)",
  "header.ipHelp": "IP address or hostname with port (e.g., 192.168.1.100:8001, localhost:8001)",
  "header.portNumber": "Port Number",
  "header.portHelp": "Default is 8001. Will connect to ws://localhost:{{port}}",
  "header.restartNote": "Restart connection after changing settings.",
};

/** The text of a key (the translation table takes over once it exists), else the key itself. */
export function t(key: string, values: Record<string, string | number> = {}): string {
  const text = HEADER_TEXTS[key] ?? key;
  return text.replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(values[name] ?? ""));
}
