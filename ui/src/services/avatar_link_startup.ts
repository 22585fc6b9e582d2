import { moxService } from "./mox_service";

let started: Promise<void> | null = null;

/** The page start-up's avatar-link step: connect on its own when the last session ended connected. */
export function startAvatarLink(): Promise<void> {
  started ??= (async () => {
    try {
      if (await moxService.shouldAutoConnect()) {
        await moxService.connect();
        console.log("[Lifecycle] MOX service auto-connected");
      } else {
        console.log("[Lifecycle] MOX service ready (auto-connect disabled)");
      }
    } catch (error) {
      console.error("[Lifecycle] MOX connection failed:", error);
    }
  })();
  return started;
}
