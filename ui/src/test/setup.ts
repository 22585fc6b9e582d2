// Every page test talks to the fake door and the fake WebSocket client unless it unmocks them.
import { vi } from "vitest";
import { ready } from "../i18n";

await ready;

vi.mock("../platform", async () => {
  const m = await import("./fake_platform");
  return {
    invoke: (cmd: string, args?: Record<string, unknown>) => m.platform.invoke(cmd, args),
    listen: (event: string, h: never) => m.platform.listen(event, h),
    unlisten: () => {},
  };
});
vi.mock("../platform/websocket", async () => ({ PageWebSocket: (await import("./fake_platform")).FakeSocket }));
