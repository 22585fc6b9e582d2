import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch } from "../browser.mjs";
import { programAvailable, realBackEnd, startProgram } from "../program.mjs";
import { bridge, openConnectedPage } from "../session.mjs";
import { startFakeOBS } from "../../tests/fakes/obs/fake_obs.mjs";
import { startFakeVTubeStudio } from "../../tests/fakes/vts/fake_vts.mjs";

const skip = programAvailable() && realBackEnd() ? false : "needs the built program (KELVANE_BIN)";

const OBS_PASSWORD = "obs-pass-5f3a9c";
const TWITCH_ACCESS = "twitch-access-7d1e02";
const TWITCH_REFRESH = "twitch-refresh-c48b6e";

let browser;
before(async () => {
  if (!skip) browser = await launch();
});
after(async () => {
  await browser?.close();
});

describe("secrets of the service stores", { skip }, () => {
  it("moves the OBS password and Twitch tokens out of web storage and connects OBS with the password", async () => {
    const vts = await startFakeVTubeStudio();
    const obs = await startFakeOBS({ password: OBS_PASSWORD });
    const program = await startProgram({ env: { KELVANE_CREDENTIALS: "memory" } });
    try {
      // Web storage as an earlier version left it: secrets inside the records.
      const records = {
        "obs-websocket-storage": { config: { host: "127.0.0.1", port: obs.port, password: OBS_PASSWORD } },
        "twitch-auth-storage": {
          isAuthenticated: true,
          user: { id: "1234", login: "ada", display_name: "Ada", profile_image_url: "", email: "ada@example.org" },
          accessToken: TWITCH_ACCESS,
          refreshToken: TWITCH_REFRESH,
        },
      };
      // At its next start the page connects by itself, and the session brings OBS up with the stored settings.
      const { page, ctx, token } = await openConnectedPage(browser, program, vts, records, async (first) => {
        await first.waitForFunction(() => !localStorage.getItem("obs-websocket-storage")?.includes("password"));
        assert.deepEqual(await bridge(first, "plugin:credentials|load", { key: "obs_websocket_password" }), { ok: true, v: OBS_PASSWORD });
      });
      const identify = await obs.waitFor(() => obs.identifies.find((i) => i.accepted), 15000, "an accepted Identify");
      assert.equal(typeof identify.authentication, "string");
      await obs.waitFor(() => obs.requests.some((r) => r.requestType === "GetVersion"), 15000, "GetVersion");

      const storage = await page.evaluate(() => ({ ...localStorage }));
      for (const [key, value] of Object.entries(storage)) {
        for (const secret of [OBS_PASSWORD, TWITCH_ACCESS, TWITCH_REFRESH, token, "ada@example.org"]) {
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
