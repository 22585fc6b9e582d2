/** Read-only views of page state that the loopback door's test hook offers end-to-end tests. */
export const testViews: Record<string, () => unknown> = {};

/** Steps a person would take through the page's controls, for end-to-end tests of flows that have no control yet. */
export const testActions: Record<string, () => Promise<unknown>> = {};
