import { motion } from "framer-motion";
import { useEffect, useRef, useState } from "react";

export interface LoadingOverlayProps {
  text?: string;
  /** Milliseconds until the overlay hides itself; 0 or less never. */
  timeout?: number;
  onTimeout?: () => void;
}

/** A full-window spinner with a text, hidden for good once its time-out passes. */
export function LoadingOverlay({ text = "Loading...", timeout = 3000, onTimeout }: LoadingOverlayProps) {
  const [expired, setExpired] = useState(false);
  const callback = useRef(onTimeout);
  callback.current = onTimeout;

  useEffect(() => {
    if (timeout <= 0) return;
    const timer = setTimeout(() => {
      setExpired(true);
      callback.current?.();
    }, timeout);
    return () => clearTimeout(timer);
  }, [timeout]);

  if (expired) return null;
  return (
    <motion.div
      role="status"
      data-testid="loading-overlay"
      initial={{ opacity: 0 }}
      animate={{ opacity: 1 }}
      exit={{ opacity: 0 }}
      transition={{ duration: 0.3 }}
      className="fixed inset-0 z-[100] flex flex-col items-center justify-center rounded-2xl bg-theme-50/50 backdrop-blur-sm dark:bg-neutral-900/50"
    >
      <div className="size-16 animate-spin rounded-full border-4 border-theme-200 border-t-theme-500 [animation-duration:1s] dark:border-neutral-600 dark:border-t-neutral-400" />
      <motion.p
        initial={{ opacity: 0 }}
        animate={{ opacity: 1 }}
        transition={{ delay: 0.3 }}
        className="mt-6 text-lg font-medium text-theme-700 dark:text-neutral-300"
      >
        {text}
      </motion.p>
    </motion.div>
  );
}
