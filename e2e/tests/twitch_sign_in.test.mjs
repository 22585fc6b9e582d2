import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch } from "../browser.mjs";
import { makeHome, programAvailable, realBackEnd, recordOpenedAddresses, startProgram } from "../program.mjs";
import { bridge, openProgramPage, until } from "../session.mjs";
import { startFakeTwitch } from "../../tests/fakes/twitch/fake_twitch.mjs";

const skip = programAvailable() && realBackEnd() ? false : "needs the built program (KELVANE_BIN)";

const view = (page) => page.evaluate(() => window.__KELVANE_TEST__.views.twitch());
const stored = async (page) =>
  Promise.all(["twitch_access_token", "twitch_refresh_token"].map(async (key) => (await bridge(page, "plugin:credentials|load", { key })).v));

describe("Twitch sign-in through the program on a bad network", { skip }, () => {
  let browser, twitch, home, program, opened;
  before(async () => {
    if (skip) return;
    browser = await launch();
    twitch = await startFakeTwitch();
    home = makeHome();
    opened = recordOpenedAddresses(home);
    program = await startProgram({ home, env: { KELVANE_CREDENTIALS: "memory", ...twitch.environment() } });
  });
  after(async () => {
    await program?.stop();
    home?.remove();
    await twitch?.stop();
    await browser?.close();
  });

  it("keeps a stored sign-in through a passing fault at the start's check and checks again; a refused refresh signs out", async () => {
    const { page, ctx, consoleLines } = await openProgramPage(browser, program);
    const requests = (path, match) => twitch.requests.filter((r) => r.path === path && match(r)).length;
    const validations = (pair) => requests("/oauth2/validate", (r) => r.authorization === `OAuth ${pair.access_token}`);
    const refreshes = (pair) => requests("/oauth2/token", (r) => r.form.refresh_token === pair.refresh_token);
    const rows = [
      {
        name: "Twitch answers",
        failing: (pair) => validations(pair) >= 1,
      },
      {
        name: "the check answered 503",
        fault: () => twitch.faults.set("GET /oauth2/validate", 503),
        // The start's check and one made again after it.
        failing: (pair) => validations(pair) >= 2,
        mended: (pair) => validations(pair) >= 3,
      },
      {
        name: "every connection dropped",
        fault: () => {
          twitch.down = true;
          twitch.dropped = 0;
        },
        failing: () => twitch.dropped >= 2,
        mended: (pair) => validations(pair) >= 1,
      },
      {
        name: "the check refused the token, and its refresh answered 503",
        fault: (pair) => {
          twitch.revoked.add(pair.access_token);
          twitch.faults.set("POST /oauth2/token", 503);
        },
        failing: (pair) => refreshes(pair) >= 2,
        mended: (pair) => twitch.tokens.at(-1) !== pair,
        renewed: true,
      },
    ];
    for (const row of rows) {
      const pair = twitch.issueTokens();
      await bridge(page, "plugin:credentials|save", { key: "twitch_access_token", value: pair.access_token });
      await bridge(page, "plugin:credentials|save", { key: "twitch_refresh_token", value: pair.refresh_token });
      await page.evaluate((user) => {
        const state = { isAuthenticated: true, user, expiresAt: 1, scopes: [], eventSubEnabled: true };
        localStorage.setItem("twitch-auth-storage", JSON.stringify({ state, version: 0 }));
      }, { id: twitch.user.id, login: twitch.user.login, display_name: twitch.user.display_name, profile_image_url: "" });
      row.fault?.(pair);
      await page.reload();
      await twitch.waitFor(() => row.failing(pair), 30000, `${row.name}: the start's check`);

      const { isAuthenticated, login, hasTokens } = await view(page);
      assert.deepEqual({ isAuthenticated, login, hasTokens }, { isAuthenticated: true, login: twitch.user.login, hasTokens: true }, row.name);
      assert.deepEqual(await stored(page), [pair.access_token, pair.refresh_token], row.name);

      if (!row.mended) continue;
      twitch.faults.clear();
      twitch.down = false;
      await twitch.waitFor(() => row.mended(pair), 30000, `${row.name}: a later check`);
      const now = row.renewed ? twitch.tokens.at(-1) : pair;
      await until(async () => JSON.stringify(await stored(page)) === JSON.stringify([now.access_token, now.refresh_token]), `${row.name}: the tokens kept`);
      assert.equal((await view(page)).isAuthenticated, true, row.name);
      assert.ok(consoleLines.some((l) => l.text.startsWith("[TwitchAuth] Token validation failed:")), row.name);
    }
    for (const line of consoleLines) {
      for (const pair of twitch.tokens) assert.ok(!line.text.includes(pair.access_token) && !line.text.includes(pair.refresh_token), line.text);
    }

    // Twitch refusing the refresh token is the end of the sign-in.
    const pair = twitch.tokens.at(-1);
    twitch.revoked.add(pair.access_token);
    twitch.faults.set("POST /oauth2/token", 400);
    await page.reload();
    await until(async () => !(await view(page)).isAuthenticated, "the sign-out after the refused refresh");
    assert.deepEqual(await stored(page), [null, null]);
    twitch.faults.clear();
    await ctx.close();
  });

  it("ends a sign-in only with its own redirect: stray requests to the port first, then the user's refusal or the code", async () => {
    const { page, ctx } = await openProgramPage(browser, program);
    const signIn = async () => {
      const before = opened().length;
      await page.evaluate(() => window.__KELVANE_TEST__.actions.twitchSignIn());
      const authorize = new URL(await until(() => opened().slice(before).find((u) => u.includes("/oauth2/authorize")), "the authorize address"));
      const redirectUri = authorize.searchParams.get("redirect_uri");
      const state = authorize.searchParams.get("state");
      const to = (query) => {
        const url = new URL(redirectUri);
        url.hostname = "127.0.0.1";
        url.search = new URLSearchParams(query).toString();
        return url;
      };
      return { redirectUri, state, to };
    };
    const answered = async (url) => assert.equal((await fetch(url)).status, 200, String(url));

    // A development server's poller and a forged refusal, then the user's own refusal.
    const first = await signIn();
    await answered(first.to({}));
    await answered(first.to({ error: "access_denied", error_description: "forged", state: "forged" }));
    assert.deepEqual(await view(page), { isAuthenticated: false, isAuthenticating: true, login: null, lastError: null, hasTokens: false });
    await answered(first.to({ error: "access_denied", error_description: "The user denied you access", state: first.state }));
    await until(async () => !(await view(page)).isAuthenticating, "the refused sign-in's end");
    assert.deepEqual(await view(page), { isAuthenticated: false, isAuthenticating: false, login: null, lastError: "The user denied you access", hasTokens: false });

    // A forged code, then the real one.
    const second = await signIn();
    await answered(second.to({ code: "forged", state: "forged" }));
    await answered(second.to({ code: twitch.issueCode(second.redirectUri), state: second.state }));
    await until(async () => (await view(page)).isAuthenticated, "the sign-in");
    assert.deepEqual(await view(page), { isAuthenticated: true, isAuthenticating: false, login: twitch.user.login, lastError: null, hasTokens: true });
    await ctx.close();
  });
});
