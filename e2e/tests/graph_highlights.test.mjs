import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch } from "../browser.mjs";
import { storedWaveToSmile, WAVE_PRESSED, WAVE_TO_SMILE_NODES } from "../graphs.mjs";
import { programAvailable, realBackEnd } from "../program.mjs";
import { address, bridge, connectTo, openProgramPage, until, waitState, withSetup } from "../session.mjs";

const skip = !programAvailable() ? "needs the built program (KELVANE_BIN)" : !realBackEnd() ? "needs the real back end" : false;

let browser;
before(async () => {
  if (!skip) browser = await launch();
});
after(async () => {
  await browser?.close();
});

const INSTANCE_ID = "5b0e3f43-4a52-4d1e-9c53-0c2f7d8e1a10";
// A page-only field of a node, which the back end never sees.
const seeded = {
  state: storedWaveToSmile(INSTANCE_ID, WAVE_TO_SMILE_NODES.map((n) => (n.id === "trigger" ? { ...n, selected: true } : n))),
  version: 0,
};

const view = (page) => page.evaluate(() => window.__KELVANE_TEST__.views.graph());

describe("graphs kept by the page", { skip }, () => {
  it("reach the back end when the session starts and light up what fires, then go dark", async () => {
    await withSetup({}, async ({ fake, program }) => {
      const ctx = await browser.newContext();
      await ctx.addInitScript((item) => {
        if (!localStorage.getItem("graph-instance-store")) localStorage.setItem("graph-instance-store", item);
      }, JSON.stringify(seeded));
      // Highlights last 2 s of the page's clock, which the test stops while it looks at them.
      await ctx.clock.install();
      const { page, problems, consoleLines } = await openProgramPage(browser, program, ctx);
      assert.deepEqual(await view(page), { isActive: false, error: null, triggeredNodes: [], triggeredEdges: [], triggeredInstances: [] });

      await connectTo(page, address(fake));
      await waitState(page, "Connected");
      await until(async () => (await view(page)).isActive, "the graph processor to be marked active");

      const held = await bridge(page, "get_multi_instance_graph");
      assert.ok(held.ok, held.e);
      const graph = typeof held.v === "string" ? JSON.parse(held.v) : held.v;
      assert.deepEqual(graph.instances, [
        {
          id: INSTANCE_ID,
          name: "wave back",
          last_modified: 1700000000000,
          is_active: true,
          nodes: seeded.state.instances[0].nodes.map(({ id, type, data, position }) => ({ id, type, data, position })),
          edges: [{ id: "e1", source: "trigger", target: "action", source_handle: "trigger-out", target_handle: null }],
        },
      ]);

      // The page listens for the back end's node and edge events only once the processor is on.
      await until(() => consoleLines.some((l) => l.text === "[Graph] Graph event listeners registered"), "the highlight listeners");
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      fake.pushEvent("HotkeyTriggeredEvent", WAVE_PRESSED);
      const [request] = await fake.waitForRequest("HotkeyTriggerRequest");
      assert.deepEqual(request.data, { hotkeyID: "hk-smile" });
      const lit = await until(async () => {
        const v = await view(page);
        return ["trigger", "action"].every((n) => v.triggeredNodes.includes(n)) && v.triggeredEdges.includes("e1") ? v : null;
      }, "both nodes and their edge to light up");
      assert.deepEqual(lit.triggeredInstances, [INSTANCE_ID]);
      await page.clock.runFor(1999);
      assert.deepEqual(await view(page), lit);
      await page.clock.runFor(1);
      const unlit = await view(page);
      assert.deepEqual([unlit.triggeredNodes, unlit.triggeredEdges], [[], []]);
      // The instance's mark goes a grace time later.
      await page.clock.resume();

      const dark = await until(async () => {
        const v = await view(page);
        return v.triggeredNodes.length + v.triggeredEdges.length + v.triggeredInstances.length === 0 ? v : null;
      }, "the highlights to end");
      assert.equal(dark.isActive, true);

      await page.getByRole("switch", { name: "VTube Studio" }).click();
      await waitState(page, "Disconnected");
      await until(async () => !(await view(page)).isActive, "the graph processor to be marked inactive");
      const after = await bridge(page, "is_graph_active");
      assert.deepEqual(after, { ok: true, v: false });
      assert.deepEqual(problems, []);
      await ctx.close();
    });
  });
});
