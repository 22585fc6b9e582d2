import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch } from "../browser.mjs";
import { makeHome, programAvailable, realBackEnd, recordOpenedAddresses, startProgram } from "../program.mjs";
import { bridge, openConnectedPage, until } from "../session.mjs";
import { startFakeTwitch } from "../../tests/fakes/twitch/fake_twitch.mjs";
import { startFakeVTubeStudio } from "../../tests/fakes/vts/fake_vts.mjs";

const skip = programAvailable() && realBackEnd() ? false : "needs the built program (KELVANE_BIN)";

const FOLLOWER = "Cool_User";
const at = { x: 0, y: 0 };
// What an EventSub session subscribes to, one of each.
const SESSION_KINDS = [
  "channel.ban", "channel.chat.message", "channel.cheer", "channel.follow", "channel.raid", "channel.subscribe",
  "channel.subscription.gift", "channel.unban", "stream.offline", "stream.online",
];
// An active graph that answers a follow with a VTube Studio hotkey.
const graphs = {
  "graph-instance-store": {
    instances: [
      {
        id: "0d7f5a9e-3c61-4b8e-a2f4-6e1c9b7d2a35",
        name: "thank followers",
        lastModified: 1700000000000,
        isActive: true,
        nodes: [
          { id: "follow", type: "twitch-follower-trigger", data: { label: "New follower" }, position: at },
          { id: "wave", type: "mox-hotkey-action", data: { actionHotkeyId: "hk-wave", actionHotkeyDisplay: "Wave" }, position: at },
        ],
        edges: [{ id: "e1", source: "follow", target: "wave", sourceHandle: "trigger-out", type: "custom" }],
      },
    ],
    activeInstanceId: null,
  },
};

let browser;
before(async () => {
  if (!skip) browser = await launch();
});
after(async () => {
  await browser?.close();
});

describe("Twitch through the program", { skip }, () => {
  it("signs in, keeps the tokens out of web storage, validates and refreshes at start, relays a follow into a graph, signs out", async () => {
    const twitch = await startFakeTwitch();
    const vts = await startFakeVTubeStudio();
    const home = makeHome();
    const opened = recordOpenedAddresses(home);
    const program = await startProgram({ home, env: { KELVANE_CREDENTIALS: "memory", ...twitch.environment() } });
    const consoleLines = [];
    try {
      const { page, ctx } = await openConnectedPage(browser, program, vts, graphs, async (first) => {
        first.on("console", (msg) => consoleLines.push(msg.text()));
        await first.evaluate(() => window.__KELVANE_TEST__.actions.twitchSignIn());
        // Twitch's page would ask the user, then send the browser to the redirect address.
        const authorize = new URL(await until(() => opened().find((u) => u.includes("/oauth2/authorize")), "the authorize address"));
        assert.equal(authorize.origin, `https://127.0.0.1:${twitch.port}`);
        assert.equal(authorize.searchParams.get("client_id"), twitch.clientId);
        const redirectUri = authorize.searchParams.get("redirect_uri");
        const redirect = new URL(redirectUri);
        redirect.hostname = "127.0.0.1";
        redirect.search = new URLSearchParams({ code: twitch.issueCode(redirectUri), state: authorize.searchParams.get("state") }).toString();
        assert.equal((await fetch(redirect)).status, 200);

        const signedIn = await until(
          () => first.evaluate(() => window.__KELVANE_TEST__.views.twitch()).then((v) => v.isAuthenticated && v),
          "the page's sign-in",
        );
        assert.deepEqual(signedIn, { isAuthenticated: true, isAuthenticating: false, login: twitch.user.login, lastError: null, hasTokens: true });
        const [tokens] = twitch.tokens;
        assert.deepEqual(await bridge(first, "plugin:credentials|load", { key: "twitch_access_token" }), { ok: true, v: tokens.access_token });
        assert.deepEqual(await bridge(first, "plugin:credentials|load", { key: "twitch_refresh_token" }), { ok: true, v: tokens.refresh_token });
      });
      const [tokens] = twitch.tokens;
      assert.equal(twitch.tokens.length, 1);

      // The reload's start validates the stored token, and the accepted VTube Studio session starts EventSub.
      await twitch.waitFor(() => twitch.requests.some((r) => r.path === "/oauth2/validate" && r.authorization === `OAuth ${tokens.access_token}`), 15000, "a validation of the stored token");
      await twitch.waitFor(() => twitch.sockets.size === 1, 15000, "an EventSub session");
      const follows = () => [...twitch.subscriptions.values()].filter((s) => s.type === "channel.follow");
      // A session is whole once it holds every kind: a token revoked while it still subscribes is
      // refused at once, by the page that is about to go.
      const whole = () => JSON.stringify([...twitch.subscriptions.values()].map((s) => s.type).sort()) === JSON.stringify(SESSION_KINDS);
      await twitch.waitFor(whole, 15000, "the session's subscriptions");
      assert.deepEqual(follows()[0].condition, { broadcaster_user_id: twitch.user.id, moderator_user_id: twitch.user.id });
      assert.equal(follows()[0].transport.method, "websocket");

      assert.equal(
        twitch.notifyEvent("channel.follow", "2", {
          user_id: "1234", user_login: "cool_user", user_name: FOLLOWER,
          broadcaster_user_id: twitch.user.id, broadcaster_user_login: twitch.user.login, broadcaster_user_name: twitch.user.display_name,
          followed_at: new Date().toISOString(),
        }),
        1,
      );
      await until(() => consoleLines.some((l) => l.includes(`Triggered graph for follower: ${FOLLOWER}`)), "the follow relayed to the graphs");
      const [hotkey] = await vts.waitForRequest("HotkeyTriggerRequest");
      assert.deepEqual(hotkey.data, { hotkeyID: "hk-wave" });

      const storage = await page.evaluate(() => ({ ...localStorage }));
      for (const [key, value] of Object.entries(storage)) {
        for (const secret of [tokens.access_token, tokens.refresh_token, twitch.user.email]) assert.ok(!value.includes(secret), `web storage ${key} holds ${secret}`);
      }

      // The session's connection comes back after its token has expired: Twitch refuses the new
      // subscriptions, and EventSub starts again on a renewed token.
      twitch.revoked.add(tokens.access_token);
      for (const ws of twitch.sockets) ws.terminate();
      await twitch.waitFor(() => twitch.tokens.length === 2, 30000, "a token renewed after the refusal");
      const second = twitch.tokens[1];
      const subscribedWith = (token) => twitch.requests.some((r) => r.path === "/helix/eventsub/subscriptions" && r.method === "POST" && r.authorization === `Bearer ${token}`);
      await twitch.waitFor(() => subscribedWith(second.access_token) && whole() && twitch.sockets.size === 1, 15000, "EventSub on the renewed token");
      await until(
        async () => (await bridge(page, "plugin:credentials|load", { key: "twitch_access_token" })).v === second.access_token,
        "the renewed access token in the credential store",
      );

      // A token that Twitch no longer accepts at the next start is renewed with the refresh token.
      twitch.revoked.add(second.access_token);
      await page.reload();
      await twitch.waitFor(() => twitch.tokens.length === 3, 15000, "a refreshed token pair");
      const renewed = twitch.tokens[2];
      assert.ok(twitch.requests.some((r) => r.path === "/oauth2/token" && r.form.grant_type === "refresh_token" && r.form.refresh_token === second.refresh_token));
      await until(
        async () => (await bridge(page, "plugin:credentials|load", { key: "twitch_access_token" })).v === renewed.access_token,
        "the renewed access token in the credential store",
      );
      assert.deepEqual(await bridge(page, "plugin:credentials|load", { key: "twitch_refresh_token" }), { ok: true, v: renewed.refresh_token });
      // The start's check and EventSub's check of the same refused token renew it once.
      assert.equal(twitch.tokens.length, 3);
      await until(() => page.evaluate(() => window.__KELVANE_TEST__.views.twitch().isAuthenticated), "the page signed in again");

      // Signing out revokes the token, ends the EventSub session and forgets both tokens.
      await page.evaluate(() => window.__KELVANE_TEST__.actions.twitchSignOut());
      assert.ok(twitch.revoked.has(renewed.access_token));
      await twitch.waitFor(() => twitch.sockets.size === 0 && twitch.subscriptions.size === 0, 15000, "EventSub ended");
      for (const key of ["twitch_access_token", "twitch_refresh_token"]) {
        assert.deepEqual(await bridge(page, "plugin:credentials|load", { key }), { ok: true, v: null });
      }
      assert.equal((await page.evaluate(() => window.__KELVANE_TEST__.views.twitch())).isAuthenticated, false);
      await ctx.close();
    } finally {
      await program.stop();
      home.remove();
      await vts.stop();
      await twitch.stop();
    }
  });
});
