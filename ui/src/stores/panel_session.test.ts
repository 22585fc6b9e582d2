import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test/fake_platform";
import { connectSession, loadService } from "../test/load_service";

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
});

describe("the panel stores in a VTube Studio session", () => {
  it("follow the model's position during each session and stop every countdown on a manual disconnect", async () => {
    const env = await loadService();
    const steps = await import("./session_steps");
    const { cleanupHotkeyTimers, animationTimerManager } = await import("../services/animation_timers");
    const { initializeModelControlStore, cleanupModelControlStore } = steps;
    Object.assign(env.sessionServices, { initializeModelControlStore, cleanupModelControlStore, cleanupHotkeyTimers });
    const { useModelControlStore } = await import("./model_control_store");
    const position = (positionX: number) => ({ positionX, positionY: 0, rotation: 0, size: 1 });
    const move = (s: Awaited<ReturnType<typeof connectSession>>, x: number) =>
      s.answer("ModelMovedEvent", { modelID: "m1", modelName: "M", modelPosition: position(x) });

    for (let round = 1; round <= 2; round++) {
      const s = await connectSession(env);
      // The store hears the model once the session's start-up has loaded the parameter relay, a
      // module load that takes as long as the machine makes it.
      await vi.waitFor(() => expect(useModelControlStore.getState()._initialized).toBe(true), { timeout: 10000 });
      move(s, round);
      expect(useModelControlStore.getState().modelPosition).toEqual(position(round));
      animationTimerManager.addTimer("wave_2_active", 2, () => {});
      await env.svc.disconnect();
      await flush();
      expect(useModelControlStore.getState()._initialized).toBe(false);
      expect(animationTimerManager.timerCount).toBe(0);
      expect(animationTimerManager.isRunning).toBe(false);
    }
  });
});
