import assert from "node:assert/strict";
import { createServer } from "node:net";
import { describe, it } from "node:test";
import { WAVE_PRESSED, WAVE_TO_SMILE_NODES } from "../graphs.mjs";
import { makeHome, realBackEnd, startProgram } from "../program.mjs";
import { startFakeVTubeStudio } from "../../tests/fakes/vts/fake_vts.mjs";
import { address, bridge, connectTo, fileBrowser, skipWithoutProgram, storage, waitState, withSetup } from "../session.mjs";

const TOKEN_KEY = "mox_authentication_token";
const skip = skipWithoutProgram;
const browser = fileBrowser();

const openPage = browser.openPage;

const SUBSCRIPTIONS = [
  ["HotkeyTriggeredEvent", { ignoreHotkeysTriggeredByAPI: false }],
  ["ModelAnimationEvent", { ignoreLive2DItems: true, ignoreIdleAnimations: false }],
  ["ModelLoadedEvent", {}],
  ["ModelConfigChangedEvent", {}],
  ["ModelMovedEvent", {}],
  ["PostProcessingEvent", {}],
  ["ItemEvent", { itemInstanceIDs: [], itemFileNames: [] }],
  ["TrackingStatusChangedEvent", {}],
];

describe("VTube Studio link", { skip }, () => {
  it("authenticates once, keeps the token in the credential store only, and connects by itself after a restart", async () => {
    const home = makeHome();
    const fake = await startFakeVTubeStudio();
    let saved;
    let token;
    try {
      let program = await startProgram({ home, env: { KELVANE_CREDENTIALS: "memory" } });
      try {
        const { page, ctx, problems } = await openPage(program);
        await connectTo(page, address(fake));
        await waitState(page, "Connected");

        const [tokenRequest] = fake.received("AuthenticationTokenRequest");
        assert.equal(tokenRequest.data.pluginName, "Kelvane");
        assert.equal(tokenRequest.data.pluginDeveloper, "Ossamere");
        const [session] = fake.received("AuthenticationRequest");
        token = session.data.authenticationToken;
        assert.ok(fake.granted.has(token));

        const stored = await bridge(page, "plugin:credentials|load", { key: TOKEN_KEY });
        assert.deepEqual(stored, { ok: true, v: token });
        saved = await storage(page);
        for (const [key, value] of Object.entries(saved)) assert.ok(!value.includes(token), `web storage ${key} holds the token`);
        assert.deepEqual(JSON.parse(saved["plugin_config.json"]), { mox_url: `ws://${address(fake)}`, port: String(fake.port) });
        assert.equal(saved.mox_was_connected, "true");

        // The session starts with the eight subscriptions in order, then the first data requests.
        await fake.waitForRequest("ExpressionStateRequest");
        const accepted = fake.frames.findIndex((f) => f.message?.messageType === "AuthenticationRequest");
        const opening = fake.frames.slice(accepted + 1, accepted + 12).map((f) => f.message);
        assert.deepEqual(
          opening.slice(0, 8).map((m) => [m.messageType, m.data.eventName, m.data.subscribe, m.data.config]),
          SUBSCRIPTIONS.map(([name, config]) => ["EventSubscriptionRequest", name, true, config]),
        );
        for (const m of opening.slice(0, 8)) assert.match(m.requestID, new RegExp(`^EventSub_${m.data.eventName}_\\d+$`));
        assert.deepEqual(opening.slice(8).map((m) => m.messageType), ["CurrentModelRequest", "AvailableModelsRequest", "ExpressionStateRequest"]);
        const [hotkeys] = await fake.waitForRequest("HotkeysInCurrentModelRequest");
        assert.equal(hotkeys.data.modelID, "fake-model-1");
        assert.deepEqual(problems, []);
        await ctx.close();
      } finally {
        await program.stop();
      }

      // Next start in the same home. The browser's web storage is per origin and the loopback port
      // changes, so the page's storage is carried over the way the window keeps it; the in-memory
      // credential store starts empty, so the token is put back as the user's keyring would hold it.
      const before = fake.received("AuthenticationTokenRequest").length;
      program = await startProgram({ home, env: { KELVANE_CREDENTIALS: "memory" } });
      try {
        const ctx = await browser.newContext();
        await ctx.addInitScript((items) => {
          if (sessionStorage.getItem("seeded")) return;
          sessionStorage.setItem("seeded", "1");
          for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
        }, saved);
        const { page } = await openPage(program, ctx);
        await bridge(page, "plugin:credentials|save", { key: TOKEN_KEY, value: token });
        await page.reload();
        await waitState(page, "Connected");
        const sessions = fake.received("AuthenticationRequest");
        assert.equal(sessions.at(-1).data.authenticationToken, token);
        assert.equal(fake.received("AuthenticationTokenRequest").length, before, "no new token was asked for");
        await ctx.close();
      } finally {
        await program.stop();
      }
    } finally {
      await fake.stop();
      home.remove();
    }
  });

  it("keeps one token for the local machine under each of its names, and no request id twice", async () => {
    await withSetup({}, async ({ fake, program }) => {
      const { page, ctx, problems } = await openPage(program);
      for (const host of ["127.0.0.1", "localhost", "127.0.0.1"]) {
        await connectTo(page, `${host}:${fake.port}`);
        await waitState(page, "Connected");
        await page.getByRole("switch", { name: "VTube Studio" }).click();
        await waitState(page, "Disconnected");
      }
      assert.equal(fake.received("AuthenticationTokenRequest").length, 1);
      assert.equal(fake.received("AuthenticationRequest").length, 3);
      const ids = fake.frames.map((f) => `${f.client}|${f.message?.requestID}`);
      assert.equal(new Set(ids).size, ids.length, "a request id repeats within a connection");
      assert.deepEqual(problems, []);
      await ctx.close();
    });
  });

  it("ends the attempt with the error when the user denies the token", async () => {
    await withSetup({}, async ({ fake, program }) => {
      fake.mode.denyToken = true;
      const { page, ctx } = await openPage(program);
      await connectTo(page, address(fake));
      await page.getByTestId("connection-error").filter({ hasText: "Authentication failed: User has denied API access for your plugin." }).waitFor();
      await waitState(page, "Disconnected");
      assert.equal(fake.received("AuthenticationTokenRequest").length, 1);
      await fake.waitFor(() => fake.openClients().length === 0, 5000, "the socket to close");
      const stored = await bridge(page, "plugin:credentials|load", { key: TOKEN_KEY });
      assert.deepEqual(stored, { ok: true, v: null });
      await ctx.close();
    });
  });

  it("shows a lost connection as disconnected without an error", async () => {
    await withSetup({}, async ({ fake, program }) => {
      const { page, ctx } = await openPage(program);
      await connectTo(page, address(fake));
      await waitState(page, "Connected");
      fake.sendGarbage();
      fake.dropAll();
      await waitState(page, "Disconnected");
      assert.equal(await page.getByRole("alert").count(), 0);
      assert.equal((await storage(page)).mox_was_connected, "false");
      await ctx.close();
    });
  });

  it("gives up after 5 s when the server never finishes the handshake", async () => {
    await withSetup({}, async ({ fake, program }) => {
      fake.mode.stallHandshake = true;
      // The five seconds are the page's own, on a clock the test moves: how long the test's steps take
      // does not count.
      const context = await browser.newContext();
      await context.clock.install();
      const { page, ctx } = await openPage(program, context);
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await connectTo(page, address(fake));
      await waitState(page, "Connecting...");
      const error = page.getByTestId("connection-error");
      await page.clock.runFor(4900);
      assert.equal(await error.count(), 0);
      await waitState(page, "Connecting...");
      await page.clock.runFor(100);
      await error.filter({ hasText: "Connection timeout - Could not connect to VTube Studio within 5 seconds" }).waitFor();
      await page.clock.resume();
      await waitState(page, "Disconnected");
      assert.equal(fake.openClients().length, 0);
      await ctx.close();
    });
  });

  it("fails at once on a closed port and never tries a malformed address", async () => {
    await withSetup({}, async ({ fake, program }) => {
      const { page, ctx } = await openPage(program);
      const closed = await closedPort();
      const error = page.getByTestId("connection-error");
      await connectTo(page, `127.0.0.1:${closed}`);
      // A refusal, not the time-out.
      await error.filter({ hasText: /^Failed to connect: / }).waitFor();
      await waitState(page, "Disconnected");

      const before = await storage(page);
      for (const typed of [`127.0.0.1:${fake.port}/path`, "http://127.0.0.1:8001", "two words"]) {
        await connectTo(page, typed);
        await error.filter({ hasText: "Invalid input. Please enter an IP address, hostname, or WebSocket URL" }).waitFor();
        await waitState(page, "Disconnected");
      }
      assert.deepEqual(await storage(page), before, "a refused address was stored");
      assert.equal(fake.frames.length + fake.openClients().length, 0, "a refused address was tried");
      await ctx.close();
    });
  });

  it("relays the back end's parameter requests and VTube Studio's hotkey events", { skip: realBackEnd() ? false : "needs the real back end" }, async () => {
    await withSetup({}, async ({ fake, program }) => {
      const { page, ctx, consoleLines } = await openPage(program);
      await connectTo(page, address(fake));
      await waitState(page, "Connected");
      await fake.waitForRequest("EventSubscriptionRequest", 8);

      const parameter = { parameter_name: "KLVNE2E", explanation: "end-to-end", min: 0, max: 1, default_value: 0 };
      // The relay registers its listener during the session start-up; retry until it is there.
      let created;
      for (let i = 0; i < 50 && !created; i++) {
        const r = await bridge(page, "create_custom_parameter", { parameter });
        assert.ok(r.ok, r.e);
        created = await fake.waitForRequest("ParameterCreationRequest", 1, 200).catch(() => null);
      }
      assert.ok(created, "no ParameterCreationRequest arrived");
      assert.deepEqual(created[0].data, { parameterName: "KLVNE2E", explanation: "end-to-end", min: 0, max: 1, defaultValue: 0 });

      const injected = await bridge(page, "inject_parameter_values", {
        parameters: [{ id: "KLVNE2E", value: 0.25, weight: 0, face_found: null }],
        faceFound: true,
      });
      assert.ok(injected.ok, injected.e);
      const [inject] = await fake.waitForRequest("InjectParameterDataRequest");
      assert.equal(inject.data.faceFound, true);
      assert.deepEqual(inject.data.parameterValues, [{ id: "KLVNE2E", value: 0.25, weight: 0 }]);

      // The session start-up activates the graphs; without a processor the back end answers that it
      // has none, which proves the forwarded command ran.
      const deadline = Date.now() + 10000;
      const activated = () => consoleLines.some((l) => l.text.includes("[Graph] Graph processor activated successfully"));
      while (!activated() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      assert.ok(activated(), "the session start-up did not activate the graphs");
      assert.deepEqual(await bridge(page, "deactivate_graph"), { ok: true, v: null });
      assert.equal(fake.pushEvent("HotkeyTriggeredEvent", WAVE_PRESSED), 1);
      const forwarded = () => consoleLines.some((l) => l.text.includes("[MoxGraphIntegration] MOX hotkey triggered, forwarding to backend: hk-wave"));
      const answered = () => consoleLines.some((l) => l.text.includes("No active graph instances") || l.text.includes("Failed to forward hotkey"));
      while (!(forwarded() && answered()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      assert.ok(forwarded(), "the hotkey event was not forwarded");
      assert.ok(answered(), "trigger_mox_hotkey_in_graph gave no answer");
      await ctx.close();
    });
  });

  it("forgets the parameters VTube Studio refuses, so that creating them again sends them again", { skip: realBackEnd() ? false : "needs the real back end" }, async () => {
    await withSetup({}, async ({ fake, program }) => {
      const { page, ctx, consoleLines } = await openPage(program);
      await connectTo(page, address(fake));
      await waitState(page, "Connected");
      const deadline = Date.now() + 10000;
      const until = async (check) => {
        while (!(await check()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
        return check();
      };
      assert.ok(await until(() => consoleLines.some((l) => l.text.includes("MOX Parameter Service initialized"))));
      fake.mode.refuseCreations = true;
      for (let round = 1; round <= 2; round++) {
        const r = await bridge(page, "create_time_parameters");
        assert.ok(r.ok, r.e);
        await fake.waitForRequest("ParameterCreationRequest", 3 * round);
        const left = async () => (await bridge(page, "get_custom_parameters")).v;
        assert.ok(await until(async () => (await left()).length === 0), `still kept: ${JSON.stringify(await left())}`);
      }
      assert.equal(fake.customParameters.size, 0);
      await ctx.close();
    });
  });

  it("runs a graph whose hotkey trigger fires a hotkey action in VTube Studio", { skip: realBackEnd() ? false : "needs the real back end" }, async () => {
    await withSetup({}, async ({ fake, program }) => {
      const context = await browser.newContext();
      await context.clock.install();
      const { page, ctx, consoleLines } = await openPage(program, context);
      await connectTo(page, address(fake));
      await waitState(page, "Connected");
      await fake.waitForRequest("EventSubscriptionRequest", 8);
      // The session start-up sends the page's own (empty) graph set: ours goes after it, not before.
      const started = () => consoleLines.some((l) => l.text.includes("[MOX] Dependent services initialization complete"));
      const deadline = Date.now() + 10000;
      while (!started() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      assert.ok(started(), "the session start-up did not finish");
      const instance = {
        id: "e2e-instance",
        name: "hotkey relay",
        last_modified: 0,
        is_active: true,
        nodes: WAVE_TO_SMILE_NODES,
        edges: [{ id: "e1", source: "trigger", target: "action", source_handle: null, target_handle: null }],
      };
      for (const [cmd, args] of [["activate_graph", {}], ["update_multi_instance_graph", { multiGraph: { instances: [instance] } }]]) {
        const r = await bridge(page, cmd, args);
        assert.ok(r.ok, `${cmd}: ${r.e}`);
      }
      // The page's clock stands still from here: the request follows the event with no timer of the
      // page's on the way, however long the machine takes.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      fake.pushEvent("HotkeyTriggeredEvent", WAVE_PRESSED);
      const [trigger] = await fake.waitForRequest("HotkeyTriggerRequest");
      assert.deepEqual(trigger.data, { hotkeyID: "hk-smile" });
      await page.clock.resume();
      await ctx.close();
    });
  });

  it("polls monitored parameters while connected", { skip: realBackEnd() ? false : "needs the real back end" }, async () => {
    await withSetup({}, async ({ fake, program }) => {
      const { page, ctx, consoleLines } = await openPage(program);
      await connectTo(page, address(fake));
      await waitState(page, "Connected");
      for (const [cmd, args] of [["start_parameter_monitoring", {}], ["add_parameter_to_monitor", { parameterName: "MouthOpen" }]]) {
        const r = await bridge(page, cmd, args);
        assert.ok(r.ok, `${cmd}: ${r.e}`);
      }
      const polls = await fake.waitForRequest("ParameterValueRequest", 9);
      assert.ok(polls.every((p) => p.data.name === "MouthOpen" && p.requestID.endsWith("_MouthOpen") && p.requestID.length <= 64));
      // About every 250 ms: the middle gap of eight, so that one late tick of a busy machine does not count.
      const gaps = pollGaps(fake).slice(0, 8).sort((a, b) => a - b);
      const middle = gaps[4];
      assert.ok(middle >= 200 && middle <= 500, `polls ${middle} ms apart (gaps ${gaps.join(", ")})`);

      await page.getByRole("switch", { name: "VTube Studio" }).click();
      await waitState(page, "Disconnected");
      // The clean-up stops the monitoring with the graphs; started again, the back end keeps asking
      // and the page answers each batch with a warning only.
      const deadline = Date.now() + 10000;
      const cleaned = () => consoleLines.some((l) => l.text.includes("[MOX] Dependent services cleanup complete"));
      while (!cleaned() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      assert.ok(cleaned(), "the session clean-up did not finish");
      const restarted = await bridge(page, "start_parameter_monitoring");
      assert.ok(restarted.ok, restarted.e);
      const count = fake.received("ParameterValueRequest").length;
      const warned = () => consoleLines.some((l) => l.text.includes("[MOX] Cannot request parameter values: not connected"));
      while (!warned() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      assert.ok(warned());
      assert.equal(fake.received("ParameterValueRequest").length, count);
      await bridge(page, "stop_parameter_monitoring");
      await ctx.close();
    });
  });
});

/** A port on which nothing listens. */
async function closedPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** The gaps between the parameter polls the fake received, in ms. */
function pollGaps(fake) {
  const at = fake.frames.filter((f) => f.message?.messageType === "ParameterValueRequest").map((f) => f.at);
  return at.slice(1).map((t, i) => t - at[i]);
}
