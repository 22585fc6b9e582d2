import { useEffect } from "react";
import { Toaster } from "sonner";
import { Lifecycle } from "../services/lifecycle";
import { pageLifecycleServices } from "../stores/session_steps";
import { MainPage } from "./frame/MainPage";
import { PartBoundary } from "./frame/PartBoundary";
import { TitleBar } from "./frame/TitleBar";

const toasterStyle = {
  "--normal-bg": "var(--popover)",
  "--normal-text": "var(--popover-foreground)",
  "--normal-border": "var(--border)",
} as React.CSSProperties;

/** The page's root: title bar and main page in one column, the dialogs' portal, the toasts. */
export function Root() {
  useEffect(() => {
    const lifecycle = new Lifecycle(pageLifecycleServices);
    void lifecycle.init();
    return () => void lifecycle.cleanup();
  }, []);

  return (
    <div className="body overflow-clip h-full">
      <div className="root h-full bg-theme-50 dark:bg-neutral-900 flex flex-col font-sans">
        <TitleBar />
        <PartBoundary>
          <MainPage />
        </PartBoundary>
      </div>
      <div className="portal-root" />
      <Toaster className="toaster group" theme="system" style={toasterStyle} />
    </div>
  );
}
