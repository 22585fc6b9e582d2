import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { storedWaveToSmile, WAVE_PRESSED } from "../graphs.mjs";
import { realBackEnd } from "../program.mjs";
import { bridge, fileBrowser, openConnectedPage, skipWithoutProgram, storage, until, waitState, withSetup } from "../session.mjs";

const skip = skipWithoutProgram || (realBackEnd() ? false : "needs the real back end");
const browser = fileBrowser();

const WAVE_BACK = storedWaveToSmile("4c7f1d2e-0a6b-4f3e-8d21-5e9a0b7c3f11");

const logged = (consoleLines, text) => consoleLines.filter((l) => l.text === text).length;

describe("a VTube Studio session", { skip }, () => {
  it("replaces a stored token that VTube Studio refuses with a newly granted one", async () => {
    await withSetup({}, async ({ fake, program }) => {
      const { page, ctx, token } = await openConnectedPage(browser, program, fake, {}, undefined, { grantToken: false });
      const sessions = fake.received("AuthenticationRequest").map((r) => r.data.authenticationToken);
      assert.equal(fake.received("AuthenticationTokenRequest").length, 1);
      assert.deepEqual(sessions, [token, "fake-token-1"]);
      assert.deepEqual(await bridge(page, "plugin:credentials|load", { key: "mox_authentication_token" }), { ok: true, v: "fake-token-1" });
      for (const [key, value] of Object.entries(await storage(page))) {
        assert.ok(!value.includes("fake-token-1") && !value.includes(token), `web storage ${key} holds a token`);
      }
      await ctx.close();
    });
  });

  it("keeps the graphs running across a lost connection and a reconnect made at once", async () => {
    await withSetup({}, async ({ fake, program }) => {
      const consoleLines = [];
      const { page, ctx } = await openConnectedPage(browser, program, fake, { "graph-instance-store": WAVE_BACK }, async (p) => {
        p.on("console", (m) => consoleLines.push({ text: m.text() }));
        // The connect switch then reaches the fake without the locked address settings.
        await p.evaluate((port) => localStorage.setItem("mox_port", String(port)), fake.port);
      });
      const view = () => page.evaluate(() => window.__KELVANE_TEST__.views.graph());
      await until(async () => (await view()).isActive, "the graphs to start");
      await until(() => logged(consoleLines, "[MOX] Dependent services initialization complete") === 1, "the session start-up");

      // The switch is pressed as the page shows the loss, while the lost session is still being taken down.
      await page.evaluate(() => {
        const state = document.querySelector('[data-testid="connection-state"]');
        new MutationObserver((_, observer) => {
          if (state.textContent !== "Disconnected") return;
          observer.disconnect();
          document.querySelector('[role="switch"][aria-label="VTube Studio"]').click();
        }).observe(state, { childList: true, characterData: true, subtree: true });
      });
      fake.dropAll();
      await until(() => fake.received("AuthenticationRequest").length === 2, "the second session");
      await waitState(page, "Connected");
      await until(() => logged(consoleLines, "[MOX] Dependent services initialization complete") === 2, "the second start-up");
      assert.equal(logged(consoleLines, "[MOX] Dependent services cleanup complete"), 1);

      assert.equal((await view()).isActive, true);
      assert.deepEqual(await bridge(page, "is_graph_active"), { ok: true, v: true });
      // The page's clock stands still from here: the request follows the event with no timer of the
      // page's on the way, however long the machine takes.
      await ctx.clock.install();
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      assert.equal(fake.pushEvent("HotkeyTriggeredEvent", WAVE_PRESSED), 1);
      const [request] = await fake.waitForRequest("HotkeyTriggerRequest");
      assert.deepEqual(request.data, { hotkeyID: "hk-smile" });
      await page.clock.resume();
      await ctx.close();
    });
  });

  it("loads a picked model once and keeps the picker shut for the 2 s cool-down", async () => {
    await withSetup({}, async ({ fake, program }) => {
      const { page, ctx } = await openConnectedPage(browser, program, fake, {});
      const picker = page.getByRole("combobox").filter({ hasText: "Fake Model" });
      await until(async () => (await picker.count()) === 1 && (await picker.isEnabled()), "the model picker");
      // The pick and every change of the picker's disabled state, timed by the page's own clock. The
      // pick is taken as its click reaches the document, before the page's handler starts the cool-down.
      await page.evaluate(() => {
        const button = [...document.querySelectorAll('[role="combobox"]')].find((b) => b.textContent.includes("Fake Model"));
        window.__pickerChanges = [];
        document.addEventListener("click", (e) => e.target.closest?.("[cmdk-item]") && (window.__pickedAt = performance.now()), true);
        new MutationObserver(() => window.__pickerChanges.push([button.disabled, performance.now()])).observe(button, {
          attributes: true,
          attributeFilter: ["disabled"],
        });
      });
      await picker.click();
      await page.getByRole("option", { name: "Other Model" }).click();
      const [load] = await fake.waitForRequest("ModelLoadRequest");
      assert.deepEqual(load.data, { modelID: "fake-model-2" });
      assert.match(load.requestID, /^ModelLoad_\d+$/);

      const changes = await until(async () => {
        const c = await page.evaluate(() => window.__pickerChanges);
        return c.length >= 2 ? c : null;
      }, "the picker to open again");
      assert.deepEqual(changes.map(([disabled]) => disabled), [true, false]);
      // 5 ms for the coarsening of the page's clock.
      const shut = changes[1][1] - (await page.evaluate(() => window.__pickedAt));
      assert.ok(shut >= 1995, `the picker opened again ${shut} ms after the pick`);
      assert.equal(fake.received("ModelLoadRequest").length, 1);

      // VTube Studio's announcement of the loaded model reaches the picker; the next pick loads again.
      const other = page.getByRole("combobox").filter({ hasText: "Other Model" });
      await other.waitFor();
      await other.click();
      await page.getByRole("option", { name: "Fake Model" }).click();
      const loads = await fake.waitForRequest("ModelLoadRequest", 2);
      assert.deepEqual(loads[1].data, { modelID: "fake-model-1" });
      await ctx.close();
    });
  });
});
