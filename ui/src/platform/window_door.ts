import type { BridgeEvent, Door, UnlistenFn, WindowBridge } from "./types";

/** The embedded window: the shell's user script already speaks the protocol. */
export function windowDoor(bridge: WindowBridge): Door {
  return {
    kind: "window",
    invoke: (cmd, args) => bridge.invoke(cmd, args),
    subscribe: (event: string, sink: (event: BridgeEvent) => void): Promise<UnlistenFn> =>
      bridge.listen(event, sink),
  };
}
