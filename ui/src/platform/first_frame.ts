/**
 * Runs `run` once the first content committed into `mount` has been painted: the frame after the
 * commit's own frame. `started` runs at the start of the commit's frame.
 */
export function afterFirstFrame(mount: Element, run: () => void, started: () => void = () => {}): void {
  if (typeof MutationObserver === "undefined" || typeof requestAnimationFrame === "undefined") return run();
  const seen = new MutationObserver(() => {
    seen.disconnect();
    requestAnimationFrame(() => {
      started();
      requestAnimationFrame(run);
    });
  });
  seen.observe(mount, { childList: true });
}
