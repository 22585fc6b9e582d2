/** Read-only views of page state that the loopback door's test hook offers end-to-end tests. */
export const testViews: Record<string, () => unknown> = {};
