// Every page test talks to the fake door and the fake WebSocket client unless it unmocks them.
import { vi } from "vitest";
import { ready } from "../i18n";
import { wireSession } from "../services/session_services";
import { idleSessionSteps } from "./load_service";

await ready;
// A test that connects without loading a fresh service gets sessions that start nothing beyond the link.
wireSession(idleSessionSteps());

vi.mock("../platform", async () => {
  const m = await import("./fake_platform");
  return {
    invoke: (cmd: string, args?: Record<string, unknown>) => m.platform.invoke(cmd, args),
    listen: (event: string, h: never) => m.platform.listen(event, h),
    unlisten: () => {},
  };
});
vi.mock("../platform/websocket", async () => ({ PageWebSocket: (await import("./fake_platform")).FakeSocket }));
