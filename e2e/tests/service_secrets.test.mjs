import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch } from "../browser.mjs";
import { programAvailable, realBackEnd, startProgram } from "../program.mjs";
import { startFakeOBS } from "../../tests/fakes/obs/fake_obs.mjs";
import { startFakeVTubeStudio } from "../../tests/fakes/vts/fake_vts.mjs";

const skip = programAvailable() && realBackEnd() ? false : "needs the built program (KELVANE_BIN)";

const OBS_PASSWORD = "obs-pass-5f3a9c";
const TWITCH_ACCESS = "twitch-access-7d1e02";
const TWITCH_REFRESH = "twitch-refresh-c48b6e";
const VTS_TOKEN = "vts-token-91aa4f";

let browser;
before(async () => {
  if (!skip) browser = await launch();
});
after(async () => {
  await browser?.close();
});

const bridge = (page, cmd, args = {}) =>
  page.evaluate(([c, a]) => window.__KELVANE_TEST__.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })), [cmd, args]);

describe("secrets of the service stores", { skip }, () => {
  it("moves the OBS password and Twitch tokens out of web storage and connects OBS with the password", async () => {
    const vts = await startFakeVTubeStudio();
    const obs = await startFakeOBS({ password: OBS_PASSWORD });
    const program = await startProgram({ env: { KELVANE_CREDENTIALS: "memory" } });
    try {
      vts.granted.add(VTS_TOKEN);
      const ctx = await browser.newContext();
      // Web storage as an earlier version left it: secrets inside the records.
      const items = {
        "obs-websocket-storage": { config: { host: "127.0.0.1", port: obs.port, password: OBS_PASSWORD } },
        "twitch-auth-storage": {
          isAuthenticated: true,
          user: { id: "1234", login: "ada", display_name: "Ada", profile_image_url: "", email: "ada@example.org" },
          accessToken: TWITCH_ACCESS,
          refreshToken: TWITCH_REFRESH,
        },
      };
      await ctx.addInitScript(
        ([records, vtsUrl, vtsPort]) => {
          if (sessionStorage.getItem("seeded")) return;
          sessionStorage.setItem("seeded", "1");
          for (const [k, state] of Object.entries(records)) localStorage.setItem(k, JSON.stringify({ state, version: 0 }));
          localStorage.setItem("plugin_config.json", JSON.stringify({ mox_url: vtsUrl, port: String(vtsPort) }));
          localStorage.setItem("mox_was_connected", "true");
        },
        [items, `ws://127.0.0.1:${vts.port}`, vts.port],
      );
      const page = await ctx.newPage();
      await page.goto(program.url);
      await page.waitForFunction(() => window.__KELVANE_TEST__ !== undefined);
      const moved = await page.waitForFunction(() => !localStorage.getItem("obs-websocket-storage")?.includes("password"));
      assert.ok(moved);
      assert.deepEqual(await bridge(page, "plugin:credentials|load", { key: "obs_websocket_password" }), { ok: true, v: OBS_PASSWORD });

      // With a VTube Studio token in the credential store the page connects by itself at its next
      // start, and the session brings OBS up with the stored settings.
      await bridge(page, "plugin:credentials|save", { key: "mox_authentication_token", value: VTS_TOKEN });
      await page.reload();
      await page.getByTestId("connection-state").filter({ hasText: /^Connected$/ }).waitFor({ timeout: 15000 });
      const identify = await obs.waitFor(() => obs.identifies.find((i) => i.accepted), 15000, "an accepted Identify");
      assert.equal(typeof identify.authentication, "string");
      await obs.waitFor(() => obs.requests.some((r) => r.requestType === "GetVersion"), 15000, "GetVersion");

      const storage = await page.evaluate(() => ({ ...localStorage }));
      for (const [key, value] of Object.entries(storage)) {
        for (const secret of [OBS_PASSWORD, TWITCH_ACCESS, TWITCH_REFRESH, VTS_TOKEN, "ada@example.org"]) {
          assert.ok(!value.includes(secret), `web storage ${key} holds ${secret}`);
        }
      }
      assert.deepEqual(JSON.parse(storage["obs-websocket-storage"]).state.config, { host: "127.0.0.1", port: obs.port });
      await ctx.close();
    } finally {
      await program.stop();
      await obs.stop();
      await vts.stop();
    }
  });
});
