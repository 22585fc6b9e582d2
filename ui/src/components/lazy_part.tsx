import { lazy, Suspense, useState, type ComponentType, type ReactNode } from "react";

/**
 * A part of the page that is not on the first screen, in a script chunk of its own. Until its chunk
 * has arrived it shows `fallback` of the same properties; after that it renders at once, with no
 * fallback. `preload` fetches the chunk ahead of need.
 */
export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>, fallback: (props: P) => ReactNode = () => null) {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const preload = () =>
    (pending ??= load().then((component) => {
      loaded = component;
      return component;
    }));
  const Waiting = lazy(() => preload().then((component) => ({ default: component }))) as unknown as ComponentType<P>;
  function Part(props: P) {
    // One that began under Suspense stays there: dropping it on arrival would mount the part anew.
    const [Loaded] = useState(() => loaded);
    if (Loaded) return <Loaded {...props} />;
    return (
      <Suspense fallback={fallback(props)}>
        <Waiting {...props} />
      </Suspense>
    );
  }
  return { Part, preload };
}

const parts: Array<() => unknown> = [];

/** Registers a part for `preloadParts`; returns the part. */
export function preloaded<P extends object>(part: { Part: ComponentType<P>; preload: () => unknown }) {
  parts.push(part.preload);
  return part.Part;
}

/** Fetches every registered part's chunk, one after the other, so the first screen's frames stay free. */
export async function preloadParts(): Promise<void> {
  for (const preload of parts) {
    try {
      await preload();
    } catch (error) {
      console.warn("Failed to preload a part of the page:", error);
    }
  }
}
