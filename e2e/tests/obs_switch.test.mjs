import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { realBackEnd } from "../program.mjs";
import { address, bridge, connectTo, fileBrowser, skipWithoutProgram, until, waitState, withSetup } from "../session.mjs";
import { startFakeOBS } from "../../tests/fakes/obs/fake_obs.mjs";

const skip = skipWithoutProgram || (realBackEnd() ? false : "needs the real back end");
const browser = fileBrowser();

const count = (lines, text) => lines.filter((l) => l.text === text).length;
const vtsSwitch = (page) => page.getByRole("switch", { name: "VTube Studio" });

/**
 * A page whose stored OBS settings point at `obs`, connected to the fake VTube Studio while OBS holds
 * back its Hello: the session's OBS start waits in the handshake.
 */
async function connectWhileOBSHangs(program, fake, obs) {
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
  return { page, ctx, consoleLines };
}

async function withOBS(body) {
  const obs = await startFakeOBS();
  try {
    await withSetup({}, (setup) => body({ ...setup, obs }));
  } finally {
    await obs.stop();
  }
}

describe("the VTube Studio switch while OBS's handshake hangs", { skip }, () => {
  it("shows the disconnection at once and stops OBS once its start settles", async () => {
    await withOBS(async ({ fake, program, obs }) => {
      const { page, ctx, consoleLines } = await connectWhileOBSHangs(program, fake, obs);
      await vtsSwitch(page).click();
      await waitState(page, "Disconnected");
      // OBS still holds its Hello and the back end still waits in the handshake (it would drop the
      // socket at its time-out): the switch did not wait for the start.
      assert.equal(obs.clients.size, 1);
      assert.equal(obs.identifies.length, 0);

      obs.releaseHello();
      await obs.waitFor(() => obs.identifies.length === 1, 15000, "the Identify");
      await until(() => count(consoleLines, "[MOX] OBS WebSocket stopped") === 1, "OBS's stop");
      await obs.waitFor(() => obs.clients.size === 0, 15000, "the OBS connection to close");
      const status = await bridge(page, "get_obs_connection_status");
      assert.deepEqual([status.ok, status.v?.is_connected], [true, false]);
      await ctx.close();
    });
  });

  it("leaves the OBS connection of a session connected meanwhile alone", async () => {
    await withOBS(async ({ fake, program, obs }) => {
      const { page, ctx, consoleLines } = await connectWhileOBSHangs(program, fake, obs);
      await vtsSwitch(page).click();
      await waitState(page, "Disconnected");
      await vtsSwitch(page).click();
      await waitState(page, "Connected");
      // The new session asks for OBS too; the back end runs that start after the first one.
      await until(() => count(consoleLines, "[MOX] Starting OBS WebSocket connection...") === 2, "the second OBS start");

      obs.releaseHello();
      await obs.waitFor(() => obs.identifies.length === 2, 15000, "both Identifies");
      // The first start settled before the second: its session's stop, had it been sent, would
      // have reached the back end before this status query.
      await until(() => count(consoleLines, "[MOX] OBS WebSocket started") === 1, "the second session's OBS");
      assert.equal(count(consoleLines, "[MOX] OBS was asked to connect again since, leaving its connection alone"), 1);
      assert.equal(count(consoleLines, "[MOX] Stopping OBS WebSocket connection..."), 0);
      const status = await bridge(page, "get_obs_connection_status");
      assert.deepEqual([status.ok, status.v?.is_connected], [true, true]);
      // The first connection was replaced by the second, which stays.
      await obs.waitFor(() => obs.clients.size === 1, 15000, "the first OBS connection to close");
      await ctx.close();
    });
  });
});
