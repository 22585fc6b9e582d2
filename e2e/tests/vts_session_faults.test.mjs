import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { realBackEnd } from "../program.mjs";
import { address, bridge, connectTo, fileBrowser, skipWithoutProgram, until, waitState, withSetup } from "../session.mjs";
import { startFakeOBS } from "../../tests/fakes/obs/fake_obs.mjs";

const skip = skipWithoutProgram || (realBackEnd() ? false : "needs the real back end");
const browser = fileBrowser();

const effect = (id) => ({
  internalID: id.toLowerCase(), enumID: id, explanation: id, effectIsActive: false, effectIsRestricted: false,
  configEntries: [
    { internalID: `${id.toLowerCase()}-strength`, enumID: `${id}_Strength`, explanation: "Effect on/off", type: "Float",
      activationConfig: true, floatValue: 0, floatMin: 0, floatMax: 1, floatDefault: 0 },
  ],
});

const logged = (lines, text) => lines.some((l) => l.text === text);
const card = (page, id) => page.locator(`[data-effect="${id}"]`);

/** Connects through the header and waits for the session start-up to finish. */
async function connectSession(page, fake, consoleLines, count = 1) {
  await connectTo(page, address(fake));
  await waitState(page, "Connected");
  const done = () => consoleLines.filter((l) => l.text === "[MOX] Dependent services initialization complete").length;
  await until(() => done() >= count, "the session start-up");
}

describe("a VTube Studio session's faults", { skip }, () => {
  it("keeps the open Effects tab working across a lost connection, and takes back a refused switch", async () => {
    await withSetup({}, async ({ fake, program }) => {
      fake.postProcessing.effects = [effect("Bloom"), effect("Vignette")];
      const { page, ctx, consoleLines } = await browser.openPage(program);
      await connectSession(page, fake, consoleLines);
      await page.getByRole("tab", { name: "Effects" }).click();
      await card(page, "Bloom").waitFor();

      fake.dropAll();
      await waitState(page, "Disconnected");
      const lists = fake.received("PostProcessingListRequest").length;
      await connectSession(page, fake, consoleLines, 2);
      await until(() => fake.received("PostProcessingListRequest").length > lists, "the list request of the new session");
      await card(page, "Bloom").waitFor();
      await card(page, "Vignette").waitFor();
      const master = page.getByRole("switch", { name: "Effects", exact: true });
      assert.equal(await master.isDisabled(), false);

      // VTube Studio's effects window is open: the switch shows the change, then takes it back with a message.
      fake.mode.effectsWindowOpen = true;
      await card(page, "Bloom").getByRole("switch", { name: "Bloom" }).click();
      await page.getByText("VTube Studio did not switch Bloom: Cannot update post-processing when windows are open.").waitFor();
      await card(page, "Bloom").and(page.locator('[data-on="false"]')).waitFor();
      await page.getByTestId("effects-on-count").filter({ hasText: /^0$/ }).waitFor();

      // The next event still reaches the tab, which asks for the list again.
      fake.mode.effectsWindowOpen = false;
      const before = fake.received("PostProcessingListRequest").length;
      assert.equal(fake.pushEvent("PostProcessingEvent", { currentOnState: false, currentPreset: "" }), 1);
      await until(() => fake.received("PostProcessingListRequest").length > before, "the list request after the event");
      await ctx.close();
    });
  });

  it("stops an OBS connection that a session lost during its start-up was still opening", async () => {
    const obs = await startFakeOBS();
    try {
      await withSetup({}, async ({ fake, program }) => {
        const { page, ctx, consoleLines } = await browser.openPage(program);
        await page.evaluate((port) => {
          localStorage.setItem("obs-websocket-storage", JSON.stringify({ state: { config: { host: "127.0.0.1", port } }, version: 0 }));
        }, obs.port);
        await page.reload();
        await page.waitForFunction(() => window.__KELVANE_TEST__ !== undefined);

        obs.holdHello = true;
        await connectTo(page, address(fake));
        await waitState(page, "Connected");
        await obs.waitFor(() => obs.heldHellos.length === 1, 15000, "the OBS connection");
        // The session ends while OBS's handshake is still under way.
        fake.dropAll();
        await waitState(page, "Disconnected");
        obs.releaseHello();
        await obs.waitFor(() => obs.identifies.length === 1, 15000, "the Identify");
        await until(() => logged(consoleLines, "[MOX] Dependent services cleanup complete"), "the clean-up");
        await obs.waitFor(() => obs.clients.size === 0, 15000, "the OBS connection to close");
        await until(() => logged(consoleLines, "[MOX] OBS WebSocket stopped"), "OBS's stop");
        const status = await bridge(page, "get_obs_connection_status");
        assert.equal(status.ok && status.v.is_connected, false);
        assert.equal(logged(consoleLines, "[MOX] OBS was never connected, skipping cleanup"), false);
        // The clean-up did not wait for the handshake: it left OBS's stop for when the start settled.
        const order = ["[MOX] OBS WebSocket still starting, stopping it once the start settles", "[MOX] Stopping OBS WebSocket connection...", "[MOX] OBS WebSocket stopped"];
        const at = order.map((text) => consoleLines.findIndex((l) => l.text === text));
        assert.deepEqual([...at].sort((a, b) => a - b), at, `clean-up lines out of order: ${at}`);
        assert.ok(at[0] >= 0);
        await ctx.close();
      });
    } finally {
      await obs.stop();
    }
  });

  it("refuses injections into a parameter VTube Studio refused, and the back end forgets it", async () => {
    await withSetup({}, async ({ fake, program }) => {
      const { page, ctx, consoleLines } = await browser.openPage(program);
      await connectSession(page, fake, consoleLines);
      const inject = (...ids) => bridge(page, "inject_parameter_values", { parameters: ids.map((id) => ({ id, value: 0.5 })), faceFound: false });
      const refused = (id) => ({ ok: false, e: `Parameter '${id}' is not in VTube Studio` });
      const injected = () => fake.received("InjectParameterDataRequest").map((r) => r.data.parameterValues.map((v) => v.id));

      // VTube Studio has no such parameter: 453, reported to the back end, which refuses the next ones.
      assert.deepEqual(await inject("KLVNGone"), { ok: true, v: null });
      await until(() => injected().length === 1, "the first injection");
      await until(() => program.output().stdout.includes("[MOX] VTube Studio refused parameter KLVNGone (error 453)"), "the back end's line");
      assert.deepEqual(await inject("KLVNGone"), refused("KLVNGone"));
      assert.deepEqual(await inject("FaceAngleX", "KLVNGone"), refused("KLVNGone"));
      assert.deepEqual(await inject("FaceAngleX"), { ok: true, v: null });
      await until(() => injected().length === 2, "the injection of FaceAngleX");
      assert.deepEqual(injected(), [["KLVNGone"], ["FaceAngleX"]]);

      // The second custom parameter is over VTube Studio's limit: 355; the back end forgets it.
      fake.customParameterLimit = fake.customParameters.size + 1;
      for (const name of ["KLVNFirst", "KLVNSecond"]) {
        const r = await bridge(page, "create_custom_parameter", {
          parameter: { parameter_name: name, explanation: "", min: 0, max: 1, default_value: 0 },
        });
        assert.ok(r.ok, r.e);
      }
      await until(() => program.output().stdout.includes("[MOX] VTube Studio refused parameter KLVNSecond (error 355)"), "the 355 line");
      const known = await bridge(page, "get_custom_parameters");
      assert.ok(!known.v.some((p) => p.parameter_name === "KLVNSecond"));
      assert.deepEqual(await inject("KLVNSecond"), refused("KLVNSecond"));
      assert.deepEqual(await inject("KLVNFirst"), { ok: true, v: null });
      await until(() => injected().length === 3, "the injection of KLVNFirst");
      assert.deepEqual(injected().at(-1), ["KLVNFirst"]);
      assert.equal(fake.received("InjectParameterDataRequest").length, 3);
      await ctx.close();
    });
  });
});
