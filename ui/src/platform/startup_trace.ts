import { afterFirstFrame } from "./first_frame";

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

/** Reports the first commit into `mount`, the layout of its frame and the frame that shows it. */
export function traceFirstFrame(mount: Element): void {
  if (!handler() || typeof MutationObserver === "undefined") return;
  const seen = new MutationObserver(() => {
    seen.disconnect();
    traceStep("first React commit");
  });
  seen.observe(mount, { childList: true });
  afterFirstFrame(
    mount,
    () => traceStep("first frame"),
    () => {
      traceStep("first frame started");
      // The layout the frame needs anyway, done here so that the trace can tell it from the painting.
      void document.body.offsetHeight;
      traceStep("first frame laid out");
    },
  );
}

// The page's entry imports this module first: this step marks the script parsed and starting to run.
traceStep("script running");
