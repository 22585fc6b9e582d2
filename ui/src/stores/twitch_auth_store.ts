import { invoke, listen, type UnlistenFn } from "../platform";
import { testActions, testViews } from "../platform/test_hook";
import { failureText } from "../services/failure";
import { createPersistedStore } from "./persisted";
import { keepSecrets } from "./secret_fields";

// The user's Twitch session on the page. The back end does the OAuth work and the EventSub
// session; the tokens live only in the credential store and in memory.

export const TWITCH_ACCESS_TOKEN_KEY = "twitch_access_token";
export const TWITCH_REFRESH_TOKEN_KEY = "twitch_refresh_token";

const EVENTSUB_DEBOUNCE_MS = 2000;
const EXPIRY_MARGIN_S = 300;
// A check of the token that did not get through is made again, sooner at first.
const RECHECK_FIRST_MS = 2000;
const RECHECK_LAST_MS = 60_000;

export interface TwitchUser {
  id: string;
  login: string;
  display_name: string;
  profile_image_url: string;
  email?: string | null;
}

export interface TwitchTokenResponse {
  access_token: string;
  refresh_token?: string | null;
  expires_in: number;
  token_type: string;
  scope: string[];
}

interface AuthFields {
  isAuthenticated: boolean;
  isAuthenticating: boolean;
  user: TwitchUser | null;
  accessToken: string | null;
  refreshToken: string | null;
  expiresAt: number | null;
  scopes: string[];
  lastError: string | null;
  oauthPort: number | null;
  eventSubEnabled: boolean;
  isEventSubInitializing: boolean;
  lastInitializationAttempt: number | null;
}

export interface TwitchAuthState extends AuthFields {
  startOAuthFlow(): Promise<void>;
  handleAuthCode(code: string): Promise<void>;
  handleAuthError(text: string): void;
  refreshTokens(): Promise<void>;
  validateToken(): Promise<boolean>;
  logout(): Promise<void>;
  clearError(): void;
  setEventSubEnabled(flag: boolean): Promise<void>;
  startEventSub(): Promise<void>;
  restartEventSubAfterRefusal(): Promise<void>;
  checkTokenExpiry(): boolean;
  setAuthenticating(flag: boolean): void;
  setTokens(response: TwitchTokenResponse): void;
  setUser(user: TwitchUser): void;
  clearAuth(): void;
}

const signedOut = (): AuthFields => ({
  isAuthenticated: false,
  isAuthenticating: false,
  user: null,
  accessToken: null,
  refreshToken: null,
  expiresAt: null,
  scopes: [],
  lastError: null,
  oauthPort: null,
  eventSubEnabled: true,
  isEventSubInitializing: false,
  lastInitializationAttempt: null,
});

const nowSeconds = () => Math.floor(Date.now() / 1000);

/** The back end answers with JSON text; a parsed record is taken as it is. */
const parsed = <T>(answer: unknown): T => (typeof answer === "string" ? JSON.parse(answer) : answer) as T;

/** The user as the page keeps it: the page never shows the e-mail address, so it is not kept. */
const withoutEmail = (user: TwitchUser): TwitchUser => {
  const { email: _email, ...rest } = user;
  return rest;
};

const found: Record<string, string> = {};

// The token the last restart after a refusal used: a second refusal of it is not for its age.
let restartedWith: string | null = null;

// The page's start, an EventSub start and a refusal can each check the token at once. A second
// check of the same token joins the first: two refreshes would spend one refresh token twice, and
// Twitch can take a refresh token only once.
const validating = new Map<string, Promise<boolean>>();
const refreshing = new Map<string, Promise<void>>();

/** Twitch's identity service turned the refresh token down: the sign-in is over. */
const refreshRefused = (error: unknown) => typeof error === "string" && /^Token refresh failed: 40[01]\b/.test(error);

function once<T>(running: Map<string, Promise<T>>, key: string, start: () => Promise<T>): Promise<T> {
  const pending = running.get(key);
  if (pending) return pending;
  const started = start().finally(() => running.delete(key));
  running.set(key, started);
  return started;
}

export const useTwitchAuthStore = createPersistedStore<TwitchAuthState>(
  {
    name: "twitch-auth-storage",
    partialize: ({ isAuthenticated, user, expiresAt, scopes, eventSubEnabled }) => ({
      isAuthenticated,
      user: user && withoutEmail(user),
      expiresAt,
      scopes,
      eventSubEnabled,
    }),
    secrets: { accessToken: TWITCH_ACCESS_TOKEN_KEY, refreshToken: TWITCH_REFRESH_TOKEN_KEY },
    onSecretFound: (field, value) => (found[field] = value),
  },
  (set, get) => ({
    ...signedOut(),

    async startOAuthFlow() {
      set({ isAuthenticating: true, lastError: null });
      try {
        const port = await invoke<number>("start_twitch_auth");
        set({ oauthPort: port });
        console.log("[TwitchAuth] OAuth flow started on port:", port);
      } catch (error) {
        set({ lastError: failureText(error, "Failed to start OAuth flow"), isAuthenticating: false, oauthPort: null });
        console.error("[TwitchAuth] Failed to start OAuth flow:", error);
      }
    },

    async handleAuthCode(code) {
      const port = get().oauthPort;
      if (port === null) {
        set({ lastError: "OAuth port not available", isAuthenticating: false });
        return;
      }
      try {
        const tokens = parsed<TwitchTokenResponse>(
          await invoke("exchange_twitch_token", { code, redirectUri: `http://localhost:${port}` }),
        );
        const expiresAt = nowSeconds() + tokens.expires_in;
        const user = parsed<TwitchUser>(await invoke("get_twitch_user_info", { accessToken: tokens.access_token }));
        set({
          isAuthenticated: true,
          isAuthenticating: false,
          user,
          accessToken: tokens.access_token,
          refreshToken: tokens.refresh_token ?? null,
          expiresAt,
          scopes: tokens.scope ?? [],
          lastError: null,
          oauthPort: null,
          eventSubEnabled: true,
        });
        console.log("[TwitchAuth] Successfully authenticated as:", user.display_name);
      } catch (error) {
        set({ lastError: failureText(error, "Authentication failed"), isAuthenticating: false, oauthPort: null });
        console.error("[TwitchAuth] Authentication failed:", error);
      }
    },

    handleAuthError(text) {
      set({ isAuthenticating: false, lastError: text, oauthPort: null });
      console.error("[TwitchAuth] OAuth error:", text);
    },

    refreshTokens() {
      const refreshToken = get().refreshToken;
      if (!refreshToken) return Promise.reject(new Error("No refresh token available"));
      return once(refreshing, refreshToken, async () => {
        try {
          const tokens = parsed<TwitchTokenResponse>(await invoke("refresh_twitch_token", { refreshToken }));
          set({
            accessToken: tokens.access_token,
            refreshToken: tokens.refresh_token ?? refreshToken,
            expiresAt: nowSeconds() + tokens.expires_in,
            scopes: tokens.scope ?? [],
            lastError: null,
          });
          console.log("[TwitchAuth] Tokens refreshed successfully");
        } catch (error) {
          set({ lastError: failureText(error, "Token refresh failed") });
          throw error;
        }
      });
    },

    validateToken() {
      const accessToken = get().accessToken;
      if (!accessToken) return Promise.resolve(false);
      return once(validating, accessToken, async () => {
        for (let pause = RECHECK_FIRST_MS; ; pause = Math.min(2 * pause, RECHECK_LAST_MS)) {
          try {
            if (await invoke<boolean>("validate_twitch_token", { accessToken })) return true;
            if (!get().refreshToken) {
              get().clearAuth();
              return false;
            }
            await get().refreshTokens();
            return true;
          } catch (error) {
            console.error("[TwitchAuth] Token validation failed:", error);
            if (refreshRefused(error)) {
              get().clearAuth();
              return false;
            }
          }
          // The network, a time-out or a fault at Twitch: the session stays, and is checked again.
          console.warn(`[TwitchAuth] Checking the token again in ${pause / 1000} s`);
          if (!(await holding(accessToken, pause))) return get().validateToken();
        }
      });
    },

    async logout() {
      const accessToken = get().accessToken;
      let revocationFailure: unknown = null;
      if (accessToken) {
        try {
          await invoke("logout_twitch", { accessToken });
        } catch (error) {
          console.error("[TwitchAuth] Logout error:", error);
          revocationFailure = error;
        }
      }
      // EventSub stops even when the revocation failed: nothing may run on a signed-out session.
      try {
        await invoke("stop_twitch_eventsub");
        console.log("[TwitchAuth] EventSub connection stopped");
      } catch (error) {
        console.error("[TwitchAuth] Failed to stop EventSub connection:", error);
      }
      get().clearAuth();
      if (revocationFailure === null) console.log("[TwitchAuth] Logged out successfully");
      else set({ lastError: failureText(revocationFailure, "Token revocation failed") });
    },

    clearError: () => set({ lastError: null }),

    async setEventSubEnabled(flag) {
      set({ eventSubEnabled: flag });
      if (flag) {
        await get().startEventSub();
        return;
      }
      try {
        await invoke("stop_twitch_eventsub");
      } catch (error) {
        console.error("[TwitchAuth] Failed to stop EventSub:", error);
      }
    },

    checkTokenExpiry() {
      const expiresAt = get().expiresAt;
      return expiresAt !== null && expiresAt <= nowSeconds() + EXPIRY_MARGIN_S;
    },

    async startEventSub() {
      const startedAt = Date.now();
      const { eventSubEnabled, isEventSubInitializing, lastInitializationAttempt } = get();
      if (!eventSubEnabled) {
        console.log("[TwitchAuth] EventSub is disabled by user");
        return;
      }
      if (isEventSubInitializing) {
        console.log("[TwitchAuth] EventSub initialization already in progress, skipping");
        return;
      }
      if (lastInitializationAttempt !== null && startedAt - lastInitializationAttempt < EVENTSUB_DEBOUNCE_MS) {
        console.log("[TwitchAuth] EventSub initialization debounced, too soon since last attempt");
        return;
      }
      // Taken before the first wait, so an overlapping start sees it.
      set({ isEventSubInitializing: true, lastInitializationAttempt: startedAt });
      try {
        const { isAuthenticated, accessToken } = get();
        if (!isAuthenticated || !accessToken) {
          console.log("[TwitchAuth] Not ready to start EventSub - missing authentication");
          return;
        }
        console.log("[TwitchAuth] Validating token before starting EventSub...");
        if (!(await get().validateToken())) {
          console.error("[TwitchAuth] Token validation failed, cannot start EventSub");
          return;
        }
        // The check may have waited out a network fault; the user may have switched EventSub off meanwhile.
        if (!get().eventSubEnabled) {
          console.log("[TwitchAuth] EventSub is disabled by user");
          return;
        }
        const { accessToken: token, user } = get();
        if (!token || !user?.id) {
          console.error("[TwitchAuth] Missing access token or user ID for EventSub");
          return;
        }
        try {
          if (await invoke<boolean>("get_twitch_eventsub_status")) {
            console.log("[TwitchAuth] EventSub already running, skipping start");
            return;
          }
          console.log("[TwitchAuth] Starting EventSub connection with official Twitch WebSocket...");
          await invoke("start_twitch_eventsub", { accessToken: token, userId: user.id });
          console.log("[TwitchAuth] EventSub connection started successfully");
        } catch (error) {
          console.error("[TwitchAuth] Failed to start EventSub connection:", error);
        }
      } finally {
        set({ isEventSubInitializing: false });
      }
    },

    // Twitch refused the token of the back end's EventSub session, which then stopped. The token is
    // checked (and renewed when it has expired) and the session started again, at most once per
    // token, so that a refusal for another cause cannot turn into a loop.
    async restartEventSubAfterRefusal() {
      console.warn("[TwitchAuth] EventSub refused the access token, checking it");
      if (!(await get().validateToken())) {
        console.error("[TwitchAuth] Token validation failed, cannot start EventSub");
        return;
      }
      const token = get().accessToken;
      if (token === restartedWith) {
        console.warn("[TwitchAuth] EventSub refused a valid access token again; it stays stopped");
        return;
      }
      restartedWith = token;
      // The refusal comes within seconds of the start it ends: the new start is not a repeat.
      set({ lastInitializationAttempt: null });
      await get().startEventSub();
    },

    setAuthenticating: (flag) => set({ isAuthenticating: flag }),

    setTokens: (tokens) =>
      set({
        accessToken: tokens.access_token,
        refreshToken: tokens.refresh_token ?? null,
        expiresAt: nowSeconds() + tokens.expires_in,
        scopes: tokens.scope ?? [],
      }),

    setUser: (user) => set({ user, isAuthenticated: true }),

    clearAuth() {
      set(signedOut());
      twitchSecrets.forget();
    },
  }),
);

const twitchSecrets = keepSecrets(useTwitchAuthStore, [
  {
    key: TWITCH_ACCESS_TOKEN_KEY,
    found: found.accessToken ?? null,
    get: (s) => s.accessToken,
    set: (accessToken) => useTwitchAuthStore.setState({ accessToken }),
  },
  {
    key: TWITCH_REFRESH_TOKEN_KEY,
    found: found.refreshToken ?? null,
    get: (s) => s.refreshToken,
    set: (refreshToken) => useTwitchAuthStore.setState({ refreshToken }),
  },
]);

/** Waits `ms`, less when the access token changes meanwhile; answers whether it is still `token`. */
function holding(token: string, ms: number): Promise<boolean> {
  const store = useTwitchAuthStore;
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      off();
      resolve(store.getState().accessToken === token);
    };
    const timer = setTimeout(done, ms);
    const off = store.subscribe((s) => s.accessToken !== token && done());
  });
}

// An address that an earlier version stored goes at once, not only at the next change.
if (useTwitchAuthStore.getState().user?.email !== undefined) useTwitchAuthStore.setState({});

/** Resolves once both tokens are loaded from the credential store. */
export const twitchTokensLoaded = twitchSecrets.loaded;

let startupValidation: Promise<void> | null = null;

/** Registers the sign-in and EventSub-refusal listeners and validates a stored session; the callback removes the listeners. */
export function initializeTwitchAuth(): () => void {
  const store = useTwitchAuthStore;
  const registrations: Array<Promise<UnlistenFn>> = [];
  void (async () => {
    try {
      registrations.push(
        listen<string>("twitch_auth_code", (e) => {
          console.log("[TwitchAuth] Received auth code");
          void store.getState().handleAuthCode(e.payload);
        }),
      );
      await registrations[0];
      registrations.push(
        listen<string>("twitch_auth_error", (e) => {
          console.log("[TwitchAuth] Received auth error:", e.payload);
          store.getState().handleAuthError(e.payload);
        }),
      );
      await registrations[1];
      registrations.push(listen("twitch_eventsub_auth_failed", () => void store.getState().restartEventSubAfterRefusal()));
      await registrations[2];
      console.log("[TwitchAuth] Event listeners set up successfully");
    } catch (error) {
      console.error("[TwitchAuth] Failed to set up event listeners:", error);
    }
  })();
  startupValidation ??= (async () => {
    await twitchTokensLoaded;
    if (!store.getState().isAuthenticated) return;
    console.log("[TwitchAuth] Validating token on startup...");
    await store.getState().validateToken();
  })();
  return () => {
    for (const registration of registrations) void registration.then((off) => off(), () => {});
  };
}

export const setupTwitchAutoRefresh = initializeTwitchAuth;

// The Twitch session as end-to-end tests see it: never the tokens themselves.
testViews.twitch = () => {
  const { isAuthenticated, isAuthenticating, user, lastError, accessToken, refreshToken } = useTwitchAuthStore.getState();
  return { isAuthenticated, isAuthenticating, login: user?.login ?? null, lastError, hasTokens: accessToken !== null && refreshToken !== null };
};
testActions.twitchSignIn = () => useTwitchAuthStore.getState().startOAuthFlow();
testActions.twitchSignOut = () => useTwitchAuthStore.getState().logout();
