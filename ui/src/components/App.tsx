import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { GraphEventHighlights } from "../hooks/GraphEventHighlights";
import { TwitchEventSubGraphTriggers } from "../hooks/TwitchEventSubGraphTriggers";
import { startAvatarLink } from "../services/avatar_link_startup";
import "../services/panel_session";
import { startExternalServices } from "../services/service_stores";
import { useBridgeStatusStore } from "../stores/bridge_status_store";
import { useGraphStore } from "../stores/graph_store";
import { useMoxConnectionStore } from "../stores/mox_connection_store";
import { TabFrame, useActiveTab } from "./tabs/TabFrame";
import { VtsConnection } from "./VtsConnection";

export function App() {
  const { t } = useTranslation();
  const { status, platform, error, check } = useBridgeStatusStore();
  const isConnected = useMoxConnectionStore((s) => s.isConnected);
  GraphEventHighlights(useGraphStore((s) => s.isActive));
  TwitchEventSubGraphTriggers(isConnected);
  const { activeTab, onTabChange } = useActiveTab();

  useEffect(() => {
    void check();
  }, [check]);

  useEffect(() => {
    const cleanups = startExternalServices();
    return () => cleanups.forEach((cleanup) => cleanup());
  }, []);

  useEffect(() => {
    void startAvatarLink();
  }, []);

  return (
    <div className="body bg-background text-foreground">
      <main className="root flex flex-col items-center justify-center gap-3 p-6">
        <img src="/kelvane.svg" alt="" className="img-no-select size-16" />
        <h1 className="text-2xl font-semibold text-theme-600 dark:text-theme-400">Kelvane</h1>
        <p data-testid="bridge-status" data-status={status} className="text-sm text-muted-foreground">
          {status === "checking" && t("common.detectingPlatform")}
          {status === "ready" && `Platform: ${platform}`}
          {status === "failed" && `Bridge unavailable: ${error}`}
        </p>
        <VtsConnection />
        <TabFrame activeTab={activeTab} onTabChange={onTabChange} isConnected={isConnected} />
      </main>
    </div>
  );
}
