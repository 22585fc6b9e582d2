import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flush, platform } from "../test/fake_platform";

const USER = { id: "u1", login: "ada", display_name: "Ada", profile_image_url: "https://img/ada.png", email: "ada@example.org" };
const TOKENS = { access_token: "at-1", refresh_token: "rt-1", expires_in: 3600, token_type: "bearer", scope: ["chat:read"] };

/** Loads the store afresh over the given web-storage record and credential entries. */
async function load(stored?: object, secrets: Record<string, string> = {}) {
  vi.resetModules();
  localStorage.clear();
  platform.reset();
  if (stored) localStorage.setItem("twitch-auth-storage", JSON.stringify({ state: stored, version: 0 }));
  for (const [k, v] of Object.entries(secrets)) platform.secrets.set(k, v);
  const mod = await import("./twitch_auth_store");
  await mod.twitchTokensLoaded;
  return { ...mod, store: mod.useTwitchAuthStore, state: () => mod.useTwitchAuthStore.getState() };
}

const signedIn = { isAuthenticated: true, user: { id: "u1", login: "ada", display_name: "Ada", profile_image_url: "" }, expiresAt: 1, scopes: [], eventSubEnabled: true };
const storedSecrets = { twitch_access_token: "at-0", twitch_refresh_token: "rt-0" };

/** Every web-storage value, for checks that no secret is in any of them. */
const webStorage = () => Object.keys(localStorage).map((k) => localStorage.getItem(k) ?? "").join("\n");

// How soon a check that did not get through is made again, and the longest wait between two.
const RECHECK_FIRST_MS = 2000;
const RECHECK_LAST_MS = 60_000;

/** A step of a script that fails with `failure` (a command's refusal text, or an exception). */
const fails = (failure: unknown) => ({ failure });

/** Answers the calls of `cmd` from `steps` in turn, the last one again and again. */
function script(cmd: string, steps: unknown[]) {
  let next = 0;
  platform.answers.set(cmd, () => {
    const step = steps[Math.min(next++, steps.length - 1)];
    if (typeof step === "object" && step !== null && "failure" in step) throw step.failure;
    return step;
  });
}

let log: ReturnType<typeof vi.spyOn>;
let errors: ReturnType<typeof vi.spyOn>;
const logged = (spy: ReturnType<typeof vi.spyOn>, text: string) => spy.mock.calls.some((c: unknown[]) => c[0] === text);

beforeEach(() => {
  log = vi.spyOn(console, "log").mockImplementation(() => {});
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.useRealTimers());

describe("Twitch sign-in", () => {
  it("signs in through the loopback port and keeps the tokens in the credential store only", async () => {
    const { state, initializeTwitchAuth } = await load();
    initializeTwitchAuth();
    platform.answers.set("start_twitch_auth", () => 40123);
    platform.answers.set("exchange_twitch_token", () => JSON.stringify(TOKENS));
    platform.answers.set("get_twitch_user_info", () => JSON.stringify(USER));
    await state().startOAuthFlow();
    expect(state()).toMatchObject({ isAuthenticating: true, oauthPort: 40123 });
    await flush();
    const now = Math.floor(Date.now() / 1000);
    platform.emit("twitch_auth_code", "the-code");
    await flush();

    expect(platform.commands("exchange_twitch_token")).toEqual([{ code: "the-code", redirectUri: "http://localhost:40123" }]);
    expect(platform.commands("get_twitch_user_info")).toEqual([{ accessToken: "at-1" }]);
    expect(state()).toMatchObject({
      isAuthenticated: true,
      isAuthenticating: false,
      user: USER,
      accessToken: "at-1",
      refreshToken: "rt-1",
      scopes: ["chat:read"],
      lastError: null,
      oauthPort: null,
      eventSubEnabled: true,
    });
    expect(state().expiresAt! - now).toBeGreaterThanOrEqual(3600);
    expect(platform.commands("start_twitch_eventsub")).toEqual([]);
    expect([platform.secrets.get("twitch_access_token"), platform.secrets.get("twitch_refresh_token")]).toEqual(["at-1", "rt-1"]);
    expect(JSON.parse(localStorage.getItem("twitch-auth-storage")!).state).toEqual({
      isAuthenticated: true,
      user: { id: "u1", login: "ada", display_name: "Ada", profile_image_url: "https://img/ada.png" },
      expiresAt: state().expiresAt,
      scopes: ["chat:read"],
      eventSubEnabled: true,
    });
    for (const secret of ["at-1", "rt-1", "ada@example.org", "the-code"]) expect(webStorage()).not.toContain(secret);
    expect(log.mock.calls.flat().join(" ")).not.toMatch(/at-1|rt-1|the-code/);
  });

  it("stores a null refresh token when the sign-in's answer has none", async () => {
    const { state, store } = await load();
    state().setTokens({ ...TOKENS, refresh_token: "rt-old" });
    await flush();
    platform.answers.set("exchange_twitch_token", () => JSON.stringify({ ...TOKENS, refresh_token: undefined }));
    platform.answers.set("get_twitch_user_info", () => JSON.stringify(USER));
    store.setState({ oauthPort: 5000 });
    await state().handleAuthCode("c");
    expect(state().refreshToken).toBeNull();
    await flush();
    expect(platform.secrets.has("twitch_refresh_token")).toBe(false);
  });

  it.each([
    ["the start refused as text", "start_twitch_auth", "Failed to open browser: none", "Failed to start OAuth flow"],
    ["the start failing with an exception", "start_twitch_auth", new Error("bridge gone"), "bridge gone"],
    ["the exchange refused", "exchange_twitch_token", "Token exchange failed: 400", "Authentication failed"],
    ["the user lookup refused", "get_twitch_user_info", "No user data returned", "Authentication failed"],
  ])("records %s and ends the sign-in", async (_, cmd, failure, lastError) => {
    const { state } = await load();
    platform.answers.set("start_twitch_auth", () => 40123);
    platform.answers.set("exchange_twitch_token", () => JSON.stringify(TOKENS));
    platform.answers.set("get_twitch_user_info", () => JSON.stringify(USER));
    platform.answers.set(cmd, () => {
      throw failure;
    });
    await state().startOAuthFlow();
    if (state().oauthPort !== null) await state().handleAuthCode("c");
    expect(state()).toMatchObject({ isAuthenticated: false, isAuthenticating: false, oauthPort: null, lastError });
  });

  it("refuses a code without a sign-in under way, and records the redirect's error", async () => {
    const { state, initializeTwitchAuth } = await load();
    initializeTwitchAuth();
    await flush();
    platform.emit("twitch_auth_code", "late");
    await flush();
    expect(state()).toMatchObject({ lastError: "OAuth port not available", isAuthenticated: false });
    expect(platform.commands("exchange_twitch_token")).toEqual([]);
    platform.emit("twitch_auth_error", "access_denied");
    expect(state()).toMatchObject({ lastError: "access_denied", isAuthenticating: false, oauthPort: null });
    expect(logged(errors, "[TwitchAuth] OAuth error:")).toBe(true);
  });
});


describe("Twitch tokens", () => {
  it("refreshes, keeping the old refresh token when the answer has none, and fails into its own text", async () => {
    const { state } = await load(signedIn, storedSecrets);
    platform.answers.set("refresh_twitch_token", () => JSON.stringify({ ...TOKENS, access_token: "at-2", refresh_token: undefined }));
    await state().refreshTokens();
    expect(platform.commands("refresh_twitch_token")).toEqual([{ refreshToken: "rt-0" }]);
    expect(state()).toMatchObject({ accessToken: "at-2", refreshToken: "rt-0", lastError: null });
    await flush();
    expect(platform.secrets.get("twitch_access_token")).toBe("at-2");

    platform.answers.set("refresh_twitch_token", () => {
      throw "Token refresh failed: 400";
    });
    await expect(state().refreshTokens()).rejects.toBe("Token refresh failed: 400");
    expect(state().lastError).toBe("Token refresh failed");
    state().setTokens({ ...TOKENS, refresh_token: null });
    await expect(state().refreshTokens()).rejects.toThrow("No refresh token available");
  });

  it.each([
    ["a valid token", true, storedSecrets, true, true, []],
    ["a refused token with a refresh token", false, storedSecrets, true, true, ["refresh_twitch_token"]],
    ["a refused token without a refresh token", false, { twitch_access_token: "at-0" }, false, false, []],
  ])("validates %s", async (_, answer, secrets, result, stillSignedIn, extra) => {
    const { state } = await load(signedIn, secrets);
    platform.answers.set("refresh_twitch_token", () => JSON.stringify(TOKENS));
    platform.answers.set("validate_twitch_token", () => answer);
    expect(await state().validateToken()).toBe(result);
    expect(platform.commands("validate_twitch_token")).toEqual([{ accessToken: "at-0" }]);
    expect(platform.calls.map((c) => c.cmd).filter((c) => c.endsWith("_token") && c !== "validate_twitch_token")).toEqual(extra);
    expect(state().isAuthenticated).toBe(stillSignedIn);
    await flush();
    if (!stillSignedIn) expect([...platform.secrets.keys()].filter((k) => k.startsWith("twitch_"))).toEqual([]);
  });

  // The back end's texts for a status it cannot read as an answer, a dropped connection and a time-out.
  const HTTP_503 = "Token validation failed: HTTP 503";
  const DROPPED = "Failed to read response: Connection reset by peer";
  const TIMED_OUT = "request timed out";
  const REFRESH_503 = "Token refresh failed: 503 Service Unavailable";
  const tokenCommands = () => platform.calls.map((c) => c.cmd).filter((c) => c === "validate_twitch_token" || c === "refresh_twitch_token");
  const twitchSecrets = () => [platform.secrets.get("twitch_access_token"), platform.secrets.get("twitch_refresh_token")];

  it.each([
    ["the check answered 503", [fails(HTTP_503), true], [], ["validate_twitch_token", "validate_twitch_token"], "at-0"],
    ["the check's connection dropped", [fails(DROPPED), true], [], ["validate_twitch_token", "validate_twitch_token"], "at-0"],
    ["the check timed out", [fails(TIMED_OUT), true], [], ["validate_twitch_token", "validate_twitch_token"], "at-0"],
    ["the bridge failed", [fails(new Error("bridge gone")), true], [], ["validate_twitch_token", "validate_twitch_token"], "at-0"],
    [
      "a refused token whose refresh answered 503 once",
      [false],
      [fails(REFRESH_503), JSON.stringify(TOKENS)],
      ["validate_twitch_token", "refresh_twitch_token", "validate_twitch_token", "refresh_twitch_token"],
      "at-1",
    ],
    [
      "a refused token whose refresh timed out once",
      [false],
      [fails(TIMED_OUT), JSON.stringify(TOKENS)],
      ["validate_twitch_token", "refresh_twitch_token", "validate_twitch_token", "refresh_twitch_token"],
      "at-1",
    ],
  ])("keeps the session when %s, and checks again a few seconds later", async (_, validations, refreshes, commands, token) => {
    const { state } = await load(signedIn, storedSecrets);
    vi.useFakeTimers();
    script("validate_twitch_token", validations);
    script("refresh_twitch_token", refreshes);
    let result: boolean | null = null;
    void state().validateToken().then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(0);

    expect(result).toBeNull();
    expect(state()).toMatchObject({ isAuthenticated: true, accessToken: "at-0", refreshToken: "rt-0", user: signedIn.user });
    expect(twitchSecrets()).toEqual(["at-0", "rt-0"]);
    expect(JSON.parse(localStorage.getItem("twitch-auth-storage")!).state.isAuthenticated).toBe(true);
    expect(logged(errors, "[TwitchAuth] Token validation failed:")).toBe(true);
    const everything = [...log.mock.calls, ...errors.mock.calls, ...vi.mocked(console.warn).mock.calls].flat().join(" ");
    expect(everything).not.toMatch(/at-0|rt-0/);

    await vi.advanceTimersByTimeAsync(RECHECK_FIRST_MS);
    expect(result).toBe(true);
    expect(tokenCommands()).toEqual(commands);
    expect(state()).toMatchObject({ isAuthenticated: true, accessToken: token });
  });

  it("signs out only when Twitch refuses the refresh token", async () => {
    const refusals: Array<[string, boolean]> = [
      ["Token refresh failed: 400 Bad Request: Invalid refresh token", true],
      ["Token refresh failed: 401 Unauthorized", true],
      ["Token refresh failed: 429 Too Many Requests", false],
      ["Token refresh failed: 500 Internal Server Error", false],
      ["error decoding response body: missing field `access_token`", false],
    ];
    for (const [refusal, signsOut] of refusals) {
      const { state } = await load(signedIn, storedSecrets);
      vi.useFakeTimers();
      script("validate_twitch_token", [false]);
      script("refresh_twitch_token", [fails(refusal)]);
      let result: boolean | null = null;
      void state().validateToken().then((r) => (result = r));
      await vi.advanceTimersByTimeAsync(0);
      expect([result, state().isAuthenticated, twitchSecrets()]).toEqual(
        signsOut ? [false, false, [undefined, undefined]] : [null, true, ["at-0", "rt-0"]],
      );
      // A refusal is final: nothing is tried again.
      await vi.advanceTimersByTimeAsync(RECHECK_FIRST_MS);
      expect(tokenCommands()).toHaveLength(signsOut ? 2 : 4);
      state().clearAuth();
      await vi.advanceTimersByTimeAsync(RECHECK_LAST_MS);
      vi.useRealTimers();
    }
  });

  it("checks again after 2, 4, 8, 16 and 32 s, then every minute", async () => {
    const { state } = await load(signedIn, storedSecrets);
    vi.useFakeTimers({ now: 0 });
    const at: number[] = [];
    platform.answers.set("validate_twitch_token", () => {
      at.push(Date.now());
      throw HTTP_503;
    });
    void state().validateToken();
    await vi.advanceTimersByTimeAsync(4 * 60_000);
    expect(at.slice(1).map((t, i) => t - at[i])).toEqual([2000, 4000, 8000, 16000, 32000, 60000, 60000]);
  });

  it("starts EventSub once the check gets through, unless switched off meanwhile, and a sign-out during the wait ends it", async () => {
    const { state, store } = await load(signedIn, storedSecrets);
    vi.useFakeTimers();
    platform.answers.set("get_twitch_eventsub_status", () => false);
    script("validate_twitch_token", [fails(DROPPED), true]);
    const started = state().startEventSub();
    await vi.advanceTimersByTimeAsync(0);
    expect(state().isEventSubInitializing).toBe(true);
    await vi.advanceTimersByTimeAsync(RECHECK_FIRST_MS);
    await started;
    expect(platform.commands("start_twitch_eventsub")).toEqual([{ accessToken: "at-0", userId: "u1" }]);

    store.setState({ lastInitializationAttempt: null });
    script("validate_twitch_token", [fails(DROPPED), true]);
    const second = state().startEventSub();
    await vi.advanceTimersByTimeAsync(0);
    await state().setEventSubEnabled(false);
    await vi.advanceTimersByTimeAsync(RECHECK_FIRST_MS);
    await second;
    expect(platform.commands("start_twitch_eventsub")).toHaveLength(1);
    expect(platform.commands("validate_twitch_token")).toHaveLength(4);

    script("validate_twitch_token", [fails(HTTP_503)]);
    const checked = state().validateToken();
    await vi.advanceTimersByTimeAsync(0);
    await state().logout();
    expect(await checked).toBe(false);
    await vi.advanceTimersByTimeAsync(RECHECK_LAST_MS * 3);
    expect(platform.commands("validate_twitch_token")).toHaveLength(5);
    expect(state().isAuthenticated).toBe(false);
  });

  it("checks a token that the start and an EventSub start check together once, renewing it once", async () => {
    const { state, initializeTwitchAuth } = await load(signedIn, storedSecrets);
    platform.answers.set("validate_twitch_token", async (a) => {
      await flush(2);
      return a.accessToken !== "at-0";
    });
    let issued = 0;
    platform.answers.set("refresh_twitch_token", async () => {
      await flush(2);
      issued += 1;
      return JSON.stringify({ ...TOKENS, access_token: `at-${issued}`, refresh_token: `rt-${issued}` });
    });
    platform.answers.set("get_twitch_eventsub_status", () => false);
    initializeTwitchAuth();
    await Promise.all([state().startEventSub(), state().validateToken()]);
    await flush(20);
    expect(platform.commands("validate_twitch_token")).toEqual([{ accessToken: "at-0" }]);
    expect(platform.commands("refresh_twitch_token")).toEqual([{ refreshToken: "rt-0" }]);
    expect(platform.commands("start_twitch_eventsub")).toEqual([{ accessToken: "at-1", userId: "u1" }]);
    expect([platform.secrets.get("twitch_access_token"), platform.secrets.get("twitch_refresh_token")]).toEqual(["at-1", "rt-1"]);
    // A check after the first has ended asks again.
    expect(await state().validateToken()).toBe(true);
    expect(platform.commands("validate_twitch_token")).toEqual([{ accessToken: "at-0" }, { accessToken: "at-1" }]);
  });

  it("validates nothing without an access token", async () => {
    const { state } = await load(signedIn);
    expect(await state().validateToken()).toBe(false);
    expect(platform.commands("validate_twitch_token")).toEqual([]);
  });

  it("says the token expires from 300 s before its expiry on", async () => {
    const { state, store } = await load();
    expect(state().checkTokenExpiry()).toBe(false);
    vi.useFakeTimers({ now: 1_000_000_000 });
    const now = 1_000_000;
    store.setState({ expiresAt: now + 300 });
    expect(state().checkTokenExpiry()).toBe(true);
    store.setState({ expiresAt: now + 301 });
    expect(state().checkTokenExpiry()).toBe(false);
  });

  it("moves tokens from an older web-storage record once, drops the e-mail address, and validates with them at start", async () => {
    const old = { ...signedIn, user: { ...signedIn.user, email: "ada@example.org" }, accessToken: "at-old", refreshToken: "rt-old" };
    const { state, initializeTwitchAuth } = await load(old);
    expect(state()).toMatchObject({ accessToken: "at-old", refreshToken: "rt-old", isAuthenticated: true });
    await flush();
    expect([platform.secrets.get("twitch_access_token"), platform.secrets.get("twitch_refresh_token")]).toEqual(["at-old", "rt-old"]);
    for (const secret of ["at-old", "rt-old", "ada@example.org"]) expect(webStorage()).not.toContain(secret);

    platform.answers.set("validate_twitch_token", () => true);
    initializeTwitchAuth();
    await flush();
    expect(platform.commands("validate_twitch_token")).toEqual([{ accessToken: "at-old" }]);
    expect(platform.commands("plugin:credentials|save")).toHaveLength(2);
  });

  it("signs out at start when the stored session's token is refused and no refresh token is kept", async () => {
    const { state, initializeTwitchAuth } = await load(signedIn, { twitch_access_token: "at-0" });
    platform.answers.set("validate_twitch_token", () => false);
    initializeTwitchAuth();
    await flush();
    expect(state().isAuthenticated).toBe(false);
    expect(JSON.parse(localStorage.getItem("twitch-auth-storage")!).state.isAuthenticated).toBe(false);
    expect(platform.secrets.has("twitch_access_token")).toBe(false);
  });
});

describe("Twitch sign-out", () => {
  it.each([
    ["with a token", storedSecrets, null, ["logout_twitch", "stop_twitch_eventsub"], null, true],
    ["without a token", {}, null, ["stop_twitch_eventsub"], null, true],
    ["whose revocation fails", storedSecrets, "Token revocation failed: 503", ["logout_twitch", "stop_twitch_eventsub"], "Token revocation failed", false],
  ])("signs out %s, always stopping EventSub first", async (_, secrets, revocation, commands, lastError, success) => {
    const { state } = await load(signedIn, secrets);
    if (revocation) {
      platform.answers.set("logout_twitch", () => {
        throw revocation;
      });
    }
    await state().logout();
    expect(platform.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"))).toEqual(commands);
    if (commands[0] === "logout_twitch") expect(platform.commands("logout_twitch")).toEqual([{ accessToken: "at-0" }]);
    expect(state()).toMatchObject({ isAuthenticated: false, user: null, accessToken: null, refreshToken: null, lastError });
    expect(logged(log, "[TwitchAuth] Logged out successfully")).toBe(success);
    await flush();
    expect([...platform.secrets.keys()]).toEqual([]);
  });

  it("keeps a signed-out session signed out when the credential store answers late", async () => {
    vi.resetModules();
    localStorage.clear();
    platform.reset();
    localStorage.setItem("twitch-auth-storage", JSON.stringify({ state: signedIn, version: 0 }));
    platform.secrets.set("twitch_access_token", "at-0");
    let answer!: () => void;
    const gate = new Promise<void>((r) => (answer = r));
    platform.answers.set("plugin:credentials|load", async (a) => {
      await gate;
      return platform.secrets.get(String(a.key)) ?? null;
    });
    const { useTwitchAuthStore, twitchTokensLoaded } = await import("./twitch_auth_store");
    useTwitchAuthStore.getState().clearAuth();
    answer();
    await twitchTokensLoaded;
    expect(useTwitchAuthStore.getState().accessToken).toBeNull();
  });
});

describe("Twitch EventSub start", () => {
  const ready = async () => {
    const env = await load(signedIn, storedSecrets);
    platform.answers.set("validate_twitch_token", () => true);
    platform.answers.set("get_twitch_eventsub_status", () => false);
    return env;
  };

  it("lets only one of two overlapping starts through and clears its guard after", async () => {
    const { state } = await ready();
    await Promise.all([state().startEventSub(), state().startEventSub()]);
    expect(platform.commands("start_twitch_eventsub")).toEqual([{ accessToken: "at-0", userId: "u1" }]);
    expect(logged(log, "[TwitchAuth] EventSub initialization already in progress, skipping")).toBe(true);
    expect(state().isEventSubInitializing).toBe(false);
  });

  it("debounces a second start 1 s after the first", async () => {
    const { state } = await ready();
    vi.useFakeTimers({ now: 50_000, toFake: ["Date"] });
    await state().startEventSub();
    vi.setSystemTime(51_000);
    const before = platform.calls.length;
    await state().startEventSub();
    expect(platform.calls.length).toBe(before);
    expect(logged(log, "[TwitchAuth] EventSub initialization debounced, too soon since last attempt")).toBe(true);
    vi.setSystemTime(52_001);
    platform.answers.set("get_twitch_eventsub_status", () => true);
    await state().startEventSub();
    expect(logged(log, "[TwitchAuth] EventSub already running, skipping start")).toBe(true);
    expect(platform.commands("start_twitch_eventsub")).toHaveLength(1);
  });

  it.each([
    ["disabled by the user", { eventSubEnabled: false }, "[TwitchAuth] EventSub is disabled by user"],
    ["signed out", { isAuthenticated: false }, "[TwitchAuth] Not ready to start EventSub - missing authentication"],
    ["without a user id", { user: null }, "[TwitchAuth] Missing access token or user ID for EventSub"],
  ])("starts nothing when %s", async (_, patch, line) => {
    const { store, state } = await ready();
    store.setState(patch);
    await state().startEventSub();
    expect(platform.commands("start_twitch_eventsub")).toEqual([]);
    expect(logged(log, line) || logged(errors, line)).toBe(true);
    expect(state().isEventSubInitializing).toBe(false);
  });

  it("starts nothing on a token that cannot be renewed, and logs a refused start, clearing the guard each time", async () => {
    const first = await ready();
    platform.answers.set("validate_twitch_token", () => false);
    platform.answers.set("refresh_twitch_token", () => {
      throw "Token refresh failed: 400";
    });
    await first.state().startEventSub();
    expect(logged(errors, "[TwitchAuth] Token validation failed, cannot start EventSub")).toBe(true);
    expect(platform.commands("start_twitch_eventsub")).toEqual([]);
    expect(first.state()).toMatchObject({ isEventSubInitializing: false, isAuthenticated: false });

    const second = await ready();
    platform.answers.set("start_twitch_eventsub", () => {
      throw "Failed to create OAuth instance: TWITCH_CLIENT_ID not found";
    });
    await second.state().startEventSub();
    expect(errors.mock.calls).toContainEqual(["[TwitchAuth] Failed to start EventSub connection:", "Failed to create OAuth instance: TWITCH_CLIENT_ID not found"]);
    expect(second.state().isEventSubInitializing).toBe(false);
  });

  it("starts EventSub again after Twitch refused its token, once for each token", async () => {
    const { initializeTwitchAuth, store } = await ready();
    initializeTwitchAuth();
    await flush();
    const refuse = async () => {
      // Just after a start: the refusal's restart is not held back as a repeat.
      store.setState({ lastInitializationAttempt: Date.now() });
      platform.emit("twitch_eventsub_auth_failed", null);
      await flush(20);
      return platform.commands("start_twitch_eventsub").map((c) => (c as { accessToken: string }).accessToken);
    };
    // An expired token is renewed first.
    platform.answers.set("validate_twitch_token", (args) => (args as { accessToken: string }).accessToken !== "at-0");
    platform.answers.set("refresh_twitch_token", () => JSON.stringify(TOKENS));
    expect(await refuse()).toEqual(["at-1"]);
    // The renewed token refused again: no loop.
    expect(await refuse()).toEqual(["at-1"]);
    // A later renewal gets its own restart.
    platform.answers.set("validate_twitch_token", (args) => (args as { accessToken: string }).accessToken === "at-2");
    platform.answers.set("refresh_twitch_token", () => JSON.stringify({ ...TOKENS, access_token: "at-2" }));
    expect(await refuse()).toEqual(["at-1", "at-2"]);
  });

  it("switches EventSub with the user's flag", async () => {
    const { state } = await ready();
    platform.answers.set("stop_twitch_eventsub", () => {
      throw "Failed to lock EventSub state: poisoned";
    });
    await state().setEventSubEnabled(false);
    expect(state().eventSubEnabled).toBe(false);
    expect(platform.commands("stop_twitch_eventsub")).toHaveLength(1);
    expect(logged(errors, "[TwitchAuth] Failed to stop EventSub:")).toBe(true);
    expect(JSON.parse(localStorage.getItem("twitch-auth-storage")!).state.eventSubEnabled).toBe(false);
    await state().setEventSubEnabled(true);
    expect(platform.commands("start_twitch_eventsub")).toHaveLength(1);
  });
});
