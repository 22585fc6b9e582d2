import { AnimatePresence, motion } from "framer-motion";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { GraphEventHighlights } from "../../hooks/GraphEventHighlights";
import { MoxGraphIntegration } from "../../hooks/MoxGraphIntegration";
import { TwitchEventSubGraphTriggers } from "../../hooks/TwitchEventSubGraphTriggers";
import { isValidMoxAddress } from "../../services/mox_requests";
import { moxService } from "../../services/mox_service";
import { useButtonStateStore } from "../../stores/button_state_store";
import { useGraphStore } from "../../stores/graph_store";
import { useMoxConnectionStore } from "../../services/mox_connection_state";
import { TabFrame } from "../tabs/TabFrame";
import { LoadingOverlay } from "./LoadingOverlay";
import { connectUrl, customUrl, readAddressSettings, stripWsScheme, writeAddressSettings } from "./mox_address";
import { PageFooter } from "./PageFooter";
import { PageHeader } from "./PageHeader";

// The connect handler's alert names every form it takes, unlike the field's inline hint.
const INVALID_ADDRESS = "Invalid input. Please enter an IP address, hostname, or WebSocket URL";

export const COOL_DOWN_MS = 2000;
export const LOAD_TIMEOUT_MS = 10000;

type Timer = ReturnType<typeof setTimeout> | null;

/** Model-load requests: at most one per cool-down, none while one is outstanding. */
function useModelLoad() {
  const [isLoading, setIsLoading] = useState(false);
  const [isCoolingDown, setIsCoolingDown] = useState(false);
  const busy = useRef(false);
  const coolDown = useRef<Timer>(null);
  const loadTimeout = useRef<Timer>(null);
  const isConnected = useMoxConnectionStore((s) => s.isConnected);

  const stopLoadTimeout = () => {
    if (loadTimeout.current) clearTimeout(loadTimeout.current);
    loadTimeout.current = null;
  };
  const endLoad = useCallback(() => {
    setIsLoading(false);
    stopLoadTimeout();
  }, []);

  // The service drops every listener when a session ends, so each new session subscribes again.
  useEffect(() => {
    const onLoaded = () => endLoad();
    const onFailed = (payload: unknown) => {
      console.error("Model load failed:", payload);
      endLoad();
    };
    moxService.on("modelLoaded", onLoaded);
    moxService.on("modelLoadFailed", onFailed);
    return () => {
      moxService.off("modelLoaded", onLoaded);
      moxService.off("modelLoadFailed", onFailed);
    };
  }, [isConnected, endLoad]);

  useEffect(
    () => () => {
      if (coolDown.current) clearTimeout(coolDown.current);
      stopLoadTimeout();
    },
    [],
  );

  // The guards are read from a ref: two picks in one render must not both pass.
  const isLoadingRef = useRef(false);
  isLoadingRef.current = isLoading;

  const onModelSelect = (name: string) => {
    const entry = useMoxConnectionStore.getState().models.find((m) => m.modelName === name);
    if (!entry || isLoadingRef.current || busy.current) return;
    busy.current = true;
    isLoadingRef.current = true;
    setIsLoading(true);
    setIsCoolingDown(true);
    if (coolDown.current) clearTimeout(coolDown.current);
    stopLoadTimeout();
    coolDown.current = setTimeout(() => {
      coolDown.current = null;
      busy.current = false;
      setIsCoolingDown(false);
    }, COOL_DOWN_MS);
    loadTimeout.current = setTimeout(() => {
      loadTimeout.current = null;
      console.warn("Model loading timeout - clearing loading state");
      setIsLoading(false);
    }, LOAD_TIMEOUT_MS);
    try {
      moxService.requestModelLoad(entry.modelID);
    } catch (error) {
      console.error("Failed to load model:", error);
      endLoad();
    }
  };

  return { isLoading, isCoolingDown, onModelSelect };
}

/** The page under the title bar: header, tab frame and footer, with the link's address settings. */
export function MainPage() {
  const { t } = useTranslation();
  const isConnected = useMoxConnectionStore((s) => s.isConnected);
  const isConnecting = useMoxConnectionStore((s) => s.isConnecting);
  const [activeTab, setActiveTab] = useState("hotkeys");
  const [address] = useState(readAddressSettings);
  const [port, setPort] = useState(address.port);
  const [moxUrl, setMoxUrl] = useState(address.moxUrl);
  const [useCustomUrl, setUseCustomUrl] = useState(address.useCustomUrl);
  const { isLoading, isCoolingDown, onModelSelect } = useModelLoad();
  const isGraphActive = useGraphStore((s) => s.isActive);

  // An address the connect handler would refuse is not stored: the last good one stays.
  useEffect(() => {
    if (!useCustomUrl || isValidMoxAddress(moxUrl)) writeAddressSettings({ port, moxUrl, useCustomUrl });
  }, [port, moxUrl, useCustomUrl]);

  useEffect(() => {
    const url = moxService.getMoxUrl();
    if (url && url !== customUrl(moxUrl)) setMoxUrl(stripWsScheme(url));
    // Only once, after mount.
  }, []);

  MoxGraphIntegration(isConnected);
  GraphEventHighlights(isGraphActive);
  TwitchEventSubGraphTriggers(isConnected);

  const onToggleConnection = () => {
    if (useMoxConnectionStore.getState().isConnected) {
      void moxService.disconnect();
      return;
    }
    if (useCustomUrl && !isValidMoxAddress(moxUrl)) {
      useMoxConnectionStore.getState().setConnectionError(INVALID_ADDRESS);
      return;
    }
    const settings = { port, moxUrl, useCustomUrl };
    writeAddressSettings(settings);
    void moxService.connect(connectUrl(settings));
  };

  const onTabChange = (tab: string) => {
    const modelId = moxService.modelId;
    if (modelId && tab !== activeTab) {
      try {
        useButtonStateStore.getState().clearAnimationStates(modelId);
      } catch (error) {
        console.error("Failed to clear animation states:", error);
      }
    }
    setActiveTab(tab);
  };

  return (
    <div className="min-h-0 flex-1 overflow-y-auto p-6 text-theme-900 scrollbar scrollbar-thumb-rounded-full scrollbar-thumb-theme-300/50 dark:text-neutral-100 dark:scrollbar-thumb-neutral-700">
      <AnimatePresence>
        {isConnecting && (
          <LoadingOverlay
            key="connecting"
            text={t("common.connectingToMOX")}
            timeout={3000}
            onTimeout={() => console.warn("MOX connection timeout - taking longer than expected")}
          />
        )}
        {isLoading && (
          <LoadingOverlay
            key="model"
            text="Loading Model..."
            timeout={3000}
            onTimeout={() => console.warn("Model loading timeout - taking longer than expected")}
          />
        )}
      </AnimatePresence>
      <motion.div
        initial={{ opacity: 0, y: 20 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ duration: 0.6, ease: "easeOut" }}
        className="mx-auto max-w-[80rem]"
      >
        <PageHeader
          onToggleConnection={onToggleConnection}
          port={port}
          onPortChange={setPort}
          moxUrl={moxUrl}
          onMoxUrlChange={setMoxUrl}
          useCustomUrl={useCustomUrl}
          onUseCustomUrlChange={setUseCustomUrl}
          isLoading={isLoading}
          isCoolingDown={isCoolingDown}
          onModelSelect={onModelSelect}
        />
        <TabFrame activeTab={activeTab} onTabChange={onTabChange} isConnected={isConnected} />
        <PageFooter />
      </motion.div>
    </div>
  );
}
