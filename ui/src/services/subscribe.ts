import { listen, type UnlistenFn } from "../platform";

/** Hands each payload of a back-end event to `callback`; resolves to the function that unsubscribes. */
export function onEvent<T>(event: string, callback: (payload: T) => void): Promise<UnlistenFn> {
  return listen<T>(event, (e) => callback(e.payload));
}
