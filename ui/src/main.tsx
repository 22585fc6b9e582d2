// First, so that its step marks the start of the script's run.
import { traceFirstFrame, traceStep } from "./platform/startup_trace";
import { afterFirstFrame } from "./platform/first_frame";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ready } from "./i18n";
import { cleanupHotkeyTimers } from "./services/animation_timers";
import { wireSession } from "./services/session_services";
import {
  activateGraph,
  cleanupModelControlStore,
  deactivateGraph,
  initializeModelControlStore,
  loadManualControllers,
  obsSession,
  sessionControllers,
  twitchSession,
} from "./stores/session_steps";
// The stored theme is in force before the first render.
import { useThemeStore } from "./stores/theme_store";
import { Root } from "./components/Root";
import { preloadParts } from "./components/lazy_part";
import { showStoredOpacity } from "./components/settings/window_settings";
import { windowBackgroundRecord } from "./services/window_background";
import "./index.css";

// Every step of a VTube Studio session beyond the link itself, in place before anything can connect.
wireSession({
  controllers: sessionControllers,
  loadManualControllers,
  activateGraph,
  deactivateGraph,
  initializeModelControlStore,
  cleanupModelControlStore,
  obs: obsSession,
  twitch: twitchSession,
  cleanupHotkeyTimers,
});

const mount = document.getElementById("root");
if (!mount) throw new Error('The page document has no element "root"');
showStoredOpacity(mount);
traceFirstFrame(mount);
traceStep("modules evaluated");
// The start language's texts are in place before the first render.
void ready.then(() => {
  traceStep("texts ready");
  createRoot(mount).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
});
// The parts off the first screen load once it has been painted, before anyone can ask for them.
afterFirstFrame(mount, () => {
  const idle = (globalThis as { requestIdleCallback?: (run: () => void) => void }).requestIdleCallback;
  (idle ?? ((run: () => void) => setTimeout(run, 0)))(() => void preloadParts());
  windowBackgroundRecord.start(useThemeStore);
});
