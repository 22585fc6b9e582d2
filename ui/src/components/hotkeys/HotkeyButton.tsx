import { motion } from "framer-motion";
import { memo, useCallback, useEffect, useState } from "react";
import { animationTimerManager } from "../../services/animation_timers";
import type { BoardHotkey } from "../../services/hotkey_board";
import { SHORT_TRIGGER_KEYS_KEY, formatTriggerKeys, readShortNamesPreference, type HotkeyTriggers } from "../../services/trigger_keys";
import { useButtonStateStore } from "../../stores/button_state_store";
import { useModelInfoStore } from "../../stores/model_info_store";
import { useMoxConnectionStore } from "../../services/mox_connection_state";

export const countdownTimerId = (hotkeyID: string, duration: number | undefined, running: boolean) =>
  `${hotkeyID}_${String(duration)}_${running ? "active" : "inactive"}`;

export function CountdownTimer(props: { duration: number; timerId: string }) {
  const { duration, timerId } = props;
  const [remaining, setRemaining] = useState(duration);
  useEffect(() => {
    if (!(duration > 0)) {
      setRemaining(0);
      return;
    }
    setRemaining(duration);
    return animationTimerManager.addTimer(timerId, duration, setRemaining);
  }, [duration, timerId]);
  return (
    <span data-testid="countdown" className="rounded bg-amber-200 px-1.5 py-0.5 font-mono text-xs text-amber-900">
      {`${Math.max(0, remaining).toFixed(1)}s`}
    </span>
  );
}

/** The short-names preference, followed on storage events and once a second, with a setter that stores it. */
export function useShortNamesSetting(): [boolean, (value: boolean) => void] {
  const [short, setShort] = useState(readShortNamesPreference);
  useEffect(() => {
    const refresh = () => setShort(readShortNamesPreference());
    const onStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === SHORT_TRIGGER_KEYS_KEY) refresh();
    };
    window.addEventListener("storage", onStorage);
    const interval = setInterval(refresh, 1000);
    return () => {
      window.removeEventListener("storage", onStorage);
      clearInterval(interval);
    };
  }, []);
  const choose = useCallback((value: boolean) => {
    try {
      localStorage.setItem(SHORT_TRIGGER_KEYS_KEY, String(value));
    } catch (error) {
      console.error("Failed to store the short trigger keys setting:", error);
    }
    setShort(value);
  }, []);
  return [short, choose];
}

const useShortNamesPreference = () => useShortNamesSetting()[0];

function useModelFileTriggers(hotkeyID: string): HotkeyTriggers | undefined {
  return useModelInfoStore((s) => {
    const hotkeys = s.currentModel?.model.Hotkeys;
    const match = Array.isArray(hotkeys) ? hotkeys.find((h) => h?.HotkeyID === hotkeyID) : undefined;
    const triggers = match?.Triggers;
    return typeof triggers === "object" && triggers !== null ? (triggers as HotkeyTriggers) : undefined;
  });
}

export interface HotkeyButtonProps {
  hotkey: BoardHotkey;
  isActive?: boolean;
  isAnimating?: boolean;
  animationDuration?: number;
  isConnected: boolean;
  onClick: (hotkey: BoardHotkey) => void;
  className?: string;
  triggers?: HotkeyTriggers;
}

function look(running: boolean, active: boolean, type: string) {
  if (running) return "bg-amber-100 text-amber-900";
  if (active) return type === "ChangeIdleAnimation" ? "bg-sky-200 text-sky-900" : "bg-green-200 text-green-900";
  return "bg-theme-100 text-theme-900 hover:bg-theme-200 dark:bg-neutral-700 dark:text-neutral-100 dark:hover:bg-neutral-600";
}

function HotkeyButtonView(props: HotkeyButtonProps) {
  const { hotkey, className = "" } = props;
  const modelId = useMoxConnectionStore((s) => s.modelId);
  const stored = useButtonStateStore((s) => (modelId ? s.getButtonState(modelId, hotkey.hotkeyID) : undefined));
  const fileTriggers = useModelFileTriggers(hotkey.hotkeyID);
  const shortNames = useShortNamesPreference();

  const active = props.isActive ?? stored?.isActive ?? false;
  const animating = props.isAnimating ?? stored?.isAnimating ?? false;
  const duration = props.animationDuration ?? stored?.animationDuration;
  const bouncing = stored?.isBouncing ?? false;
  const running = hotkey.type === "TriggerAnimation" && animating && typeof duration === "number" && duration > 0;

  const triggers = props.triggers ?? fileTriggers;
  const label = triggers ? formatTriggerKeys(triggers.Trigger1, triggers.Trigger2, triggers.Trigger3, shortNames) : "";
  const chip = running || active ? "bg-green-600 text-white" : "bg-green-100 text-green-700";

  return (
    <motion.button
      type="button"
      title={hotkey.name}
      data-testid="hotkey-button"
      data-hotkey-id={hotkey.hotkeyID}
      data-state={running ? "animating" : active ? "active" : "idle"}
      disabled={!props.isConnected}
      onClick={() => props.onClick(hotkey)}
      animate={bouncing ? { scale: [1, 0.5, 1] } : { scale: 1 }}
      transition={bouncing ? { duration: 0.1, ease: "easeOut", times: [0, 0.5, 1] } : undefined}
      className={`relative flex w-full items-center justify-between gap-2 overflow-hidden rounded-lg px-3 py-2 text-left text-sm disabled:opacity-50 ${look(running, active, hotkey.type)} ${className}`}
    >
      {running && (
        <motion.span
          key={countdownTimerId(hotkey.hotkeyID, duration, running)}
          aria-hidden
          data-testid="animation-progress"
          className="absolute inset-y-0 left-0 bg-amber-300/60"
          initial={{ width: "0%" }}
          animate={{ width: "100%" }}
          transition={{ duration, ease: "linear" }}
        />
      )}
      <span className="relative truncate font-bold">{hotkey.name || "\u00a0"}</span>
      <span className="relative flex shrink-0 items-center gap-1">
        {running && duration !== undefined && (
          <CountdownTimer duration={duration} timerId={countdownTimerId(hotkey.hotkeyID, duration, running)} />
        )}
        {label !== "" && (
          <span data-testid="trigger-keys" className={`rounded px-1.5 py-0.5 text-xs ${chip}`}>
            {label}
          </span>
        )}
      </span>
    </motion.button>
  );
}

const sameTriggers = (a?: HotkeyTriggers, b?: HotkeyTriggers) => a === b || JSON.stringify(a) === JSON.stringify(b);

// State changes reach the button through its store subscriptions; new props redraw it only when they matter.
export const HotkeyButton = memo(
  HotkeyButtonView,
  (a, b) =>
    a.hotkey.hotkeyID === b.hotkey.hotkeyID &&
    a.hotkey.name === b.hotkey.name &&
    a.hotkey.type === b.hotkey.type &&
    a.hotkey.file === b.hotkey.file &&
    a.isConnected === b.isConnected &&
    a.className === b.className &&
    a.isActive === b.isActive &&
    a.isAnimating === b.isAnimating &&
    a.animationDuration === b.animationDuration &&
    a.onClick === b.onClick &&
    sameTriggers(a.triggers, b.triggers),
);
