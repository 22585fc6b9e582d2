type TraceHandler = { postMessage(step: string): void };

/** The shell's start-up trace handler, present only while the trace is on. */
function handler(): TraceHandler | undefined {
  const host = globalThis as { webkit?: { messageHandlers?: Record<string, TraceHandler | undefined> } };
  return host.webkit?.messageHandlers?.kelvaneTrace;
}

/** Reports a start-up step to the shell's trace; does nothing when the trace is off. */
export function traceStep(step: string): void {
  handler()?.postMessage(step);
}

/** Reports the first commit into `mount` and the frame that shows it. */
export function traceFirstFrame(mount: Element): void {
  if (!handler() || typeof MutationObserver === "undefined") return;
  const seen = new MutationObserver(() => {
    seen.disconnect();
    traceStep("first React commit");
    // The frame after the commit's one is the first that has been painted.
    requestAnimationFrame(() => requestAnimationFrame(() => traceStep("first frame")));
  });
  seen.observe(mount, { childList: true });
}

// The page's entry imports this module first: this step marks the script parsed and starting to run.
traceStep("script running");
