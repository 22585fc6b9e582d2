import { useEffect, useState } from "react";
import { MoxGraphIntegration } from "../hooks/MoxGraphIntegration";
import { isValidMoxAddress } from "../services/mox_requests";
import { moxService } from "../services/mox_service";
import { useMoxConnectionStore } from "../stores/mox_connection_store";
import { ConnectionErrorAlert, ConnectionSettingsPopover, ConnectionToggle } from "./ConnectionControls";

export const INVALID_ADDRESS_TEXT = "Invalid input. Please enter an IP address, hostname, or WebSocket URL";

const stripScheme = (url: string) => url.replace(/^ws:\/\//, "");

/** The header's VTube Studio controls with the stored port and address behind them. */
export function VtsConnection() {
  const { isConnected, isConnecting, connectionError } = useMoxConnectionStore();
  const [port, setPort] = useState(() => localStorage.getItem("mox_port") ?? "8001");
  const [moxUrl, setMoxUrl] = useState(() => stripScheme(localStorage.getItem("mox_url") ?? "ws://localhost:8001"));
  const [useCustomUrl, setUseCustomUrl] = useState(() => localStorage.getItem("mox_use_custom_url") === "true");

  MoxGraphIntegration(isConnected);

  useEffect(() => {
    localStorage.setItem("mox_port", port);
    localStorage.setItem("mox_url", `ws://${moxUrl}`);
    localStorage.setItem("mox_use_custom_url", useCustomUrl ? "true" : "false");
  }, [port, moxUrl, useCustomUrl]);

  const onToggleConnection = () => {
    if (isConnected) {
      void moxService.disconnect();
      return;
    }
    const address = moxUrl.trim();
    if (useCustomUrl && !isValidMoxAddress(address)) {
      useMoxConnectionStore.getState().setConnectionError(INVALID_ADDRESS_TEXT);
      return;
    }
    void moxService.connect(useCustomUrl ? `ws://${address}` : `ws://localhost:${port.trim()}`);
  };

  return (
    <section className="flex w-full max-w-xl flex-col gap-2" data-testid="vts-connection">
      <div className="flex items-center justify-between gap-4">
        <ConnectionToggle isConnected={isConnected} isConnecting={isConnecting} onToggleConnection={onToggleConnection} />
        <ConnectionSettingsPopover
          port={port}
          onPortChange={setPort}
          moxUrl={moxUrl}
          onMoxUrlChange={setMoxUrl}
          useCustomUrl={useCustomUrl}
          onUseCustomUrlChange={setUseCustomUrl}
          isConnected={isConnected}
          isConnecting={isConnecting}
        />
      </div>
      <ConnectionErrorAlert connectionError={connectionError} />
    </section>
  );
}
