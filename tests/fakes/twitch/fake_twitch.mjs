// A fake Twitch on 127.0.0.1 for end-to-end tests, over HTTPS with a CA made at start: the OAuth token
// endpoint (authorization code and refresh), validate and revoke, Helix users and EventSub
// subscriptions, and the EventSub WebSocket at /ws (a welcome, then notifications on demand). One
// port serves all three, so the identity, Helix and EventSub addresses differ only in scheme and path.
import { execFileSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Waiters } from "../waiters.mjs";

const require = createRequire(new URL("../../../e2e/package.json", import.meta.url));
const { WebSocketServer } = require("ws");

const KEEPALIVE_SECONDS = 10;

/** A CA and a server certificate for 127.0.0.1 signed by it, made with the openssl command line. */
function makeCertificates(dir) {
  const openssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"] });
  const key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl("req", "-x509", ...key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "1", "-subj", "/CN=Fake Twitch test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", "-new", ...key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  writeFileSync(join(dir, "server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem",
    "-days", "1", "-extfile", "server.ext");
  return { caFile: join(dir, "ca.pem"), key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) };
}

const readBody = (req) =>
  new Promise((resolve) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => resolve(body));
  });

const now = () => new Date().toISOString();

export class FakeTwitch {
  constructor({ clientId = "fake-client-id", clientSecret = "fake-client-secret", user } = {}) {
    this.clientId = clientId;
    this.clientSecret = clientSecret;
    // Helix's whole user record, as Twitch sends it to a token with user:read:email.
    this.user = user ?? {
      id: "1337", login: "cooler_user", display_name: "Cooler_User", type: "", broadcaster_type: "affiliate", description: "",
      profile_image_url: "https://static-cdn.jtvnw.net/jtv_user_pictures/cooler_user-profile_image-300x300.png",
      offline_image_url: "", view_count: 0, email: "cooler_user@example.org", created_at: "2016-12-14T20:32:28Z",
    };
    this.codes = new Map(); // authorization code → its redirect address; each accepted once
    this.tokens = []; // every token pair issued, in order
    this.revoked = new Set();
    this.requests = []; // every HTTP request: { method, path, form, authorization }
    this.subscriptions = new Map(); // id → the creation's body
    this.sockets = new Set();
    this.sessions = 0;
    // A network that drops every connection at once, and statuses to answer with by route
    // ("GET /oauth2/validate"), whatever was asked; both hold until cleared.
    this.down = false;
    this.dropped = 0;
    this.faults = new Map();
    this.waiters = new Waiters("fake Twitch");
  }

  async start() {
    this.dir = mkdtempSync(join(tmpdir(), "fake-twitch-"));
    const { caFile, key, cert } = makeCertificates(this.dir);
    this.caFile = caFile;
    this.https = createServer({ key, cert }, (req, res) => void this.answer(req, res));
    this.https.on("connection", (socket) => {
      if (!this.down) return;
      this.dropped++;
      socket.destroy();
      this.notify();
    });
    this.wss = new WebSocketServer({ server: this.https, path: "/ws" });
    this.wss.on("connection", (ws) => this.accept(ws));
    await new Promise((resolve) => this.https.listen(0, "127.0.0.1", resolve));
    this.port = this.https.address().port;
    return this;
  }

  async stop() {
    for (const ws of this.sockets) ws.terminate();
    this.wss?.close();
    this.https.closeAllConnections?.();
    await new Promise((resolve) => this.https.close(() => resolve()));
    rmSync(this.dir, { recursive: true, force: true });
  }

  /** The program's environment that points its Twitch side here. */
  environment() {
    const base = `https://127.0.0.1:${this.port}`;
    return {
      KELVANE_TWITCH_IDENTITY_URL: base,
      KELVANE_TWITCH_HELIX_URL: base,
      KELVANE_TWITCH_EVENTSUB_URL: `wss://127.0.0.1:${this.port}/ws`,
      KELVANE_EXTRA_CA_FILE: this.caFile,
      TWITCH_CLIENT_ID: this.clientId,
      TWITCH_CLIENT_SECRET: this.clientSecret,
    };
  }

  /**
   * A code the token endpoint will accept once, as Twitch's authorize page hands out for a sign-in
   * that redirects to `redirectUri`; the exchange must name the same address.
   */
  issueCode(redirectUri) {
    const code = `code-${randomUUID()}`;
    this.codes.set(code, redirectUri);
    return code;
  }

  redeem(code, redirectUri) {
    const expected = this.codes.get(code);
    this.codes.delete(code);
    return expected !== undefined && expected === redirectUri;
  }

  live(token) {
    return this.tokens.some((t) => t.access_token === token) && !this.revoked.has(token);
  }

  issueTokens() {
    const pair = { access_token: `access-${randomUUID()}`, refresh_token: `refresh-${randomUUID()}`, expires_in: 14400, token_type: "bearer", scope: ["user:read:chat"] };
    this.tokens.push(pair);
    return pair;
  }

  async answer(req, res) {
    const url = new URL(req.url, "https://127.0.0.1");
    const body = await readBody(req);
    const form = Object.fromEntries(new URLSearchParams(body));
    const authorization = req.headers.authorization ?? "";
    this.requests.push({ method: req.method, path: url.pathname, form, authorization, query: Object.fromEntries(url.searchParams) });
    const send = (status, record) => {
      res.writeHead(status, record === undefined ? {} : { "Content-Type": "application/json" });
      res.end(record === undefined ? "" : JSON.stringify(record));
    };
    const bearer = authorization.replace(/^(Bearer|OAuth) /, "");
    const route = `${req.method} ${url.pathname}`;
    try {
      const fault = this.faults.get(route);
      if (fault !== undefined) return send(fault, { status: fault, message: "fault of the fake" });
      if (route === "POST /oauth2/token") {
        if (form.client_id !== this.clientId || form.client_secret !== this.clientSecret) return send(403, { status: 403, message: "invalid client secret" });
        if (form.grant_type === "authorization_code" && this.redeem(form.code, form.redirect_uri)) return send(200, this.issueTokens());
        if (form.grant_type === "refresh_token" && this.tokens.some((t) => t.refresh_token === form.refresh_token)) return send(200, this.issueTokens());
        return send(400, { status: 400, message: "Invalid authorization code" });
      }
      if (route === "GET /oauth2/validate") {
        if (!authorization.startsWith("OAuth ") || !this.live(bearer)) return send(401, { status: 401, message: "invalid access token" });
        return send(200, { client_id: this.clientId, login: this.user.login, scopes: ["user:read:chat"], user_id: this.user.id, expires_in: 14000 });
      }
      if (route === "POST /oauth2/revoke") {
        if (form.client_id !== this.clientId) return send(400, { status: 400, message: "Invalid client" });
        this.revoked.add(form.token);
        return send(200);
      }
      const helixAllowed = authorization.startsWith("Bearer ") && this.live(bearer) && req.headers["client-id"] === this.clientId;
      if (url.pathname.startsWith("/helix/") && !helixAllowed) return send(401, { error: "Unauthorized", status: 401, message: "Invalid OAuth token" });
      if (route === "GET /helix/users") return send(200, { data: [this.user] });
      if (route === "POST /helix/eventsub/subscriptions") {
        const wanted = JSON.parse(body);
        const id = randomUUID();
        this.subscriptions.set(id, wanted);
        return send(202, { data: [{ id, status: "enabled", ...wanted, cost: 0, created_at: now() }], total: this.subscriptions.size, total_cost: 0, max_total_cost: 10 });
      }
      if (route === "DELETE /helix/eventsub/subscriptions") {
        if (!this.subscriptions.delete(url.searchParams.get("id"))) return send(404, { error: "Not Found", status: 404, message: "" });
        return send(204);
      }
      send(404, { error: "Not Found", status: 404, message: "" });
    } finally {
      this.notify();
    }
  }

  accept(ws) {
    this.sockets.add(ws);
    ws.on("close", () => {
      this.sockets.delete(ws);
      // Twitch drops a WebSocket session's subscriptions when its connection ends.
      for (const [id, sub] of this.subscriptions) if (sub.transport?.session_id === ws.sessionId) this.subscriptions.delete(id);
      this.notify();
    });
    ws.on("error", () => {});
    ws.sessionId = `session-${++this.sessions}`;
    ws.send(JSON.stringify({
      metadata: { message_id: randomUUID(), message_type: "session_welcome", message_timestamp: now() },
      payload: { session: { id: ws.sessionId, status: "connected", connected_at: now(), keepalive_timeout_seconds: KEEPALIVE_SECONDS, reconnect_url: null, recovery_url: null } },
    }));
    this.notify();
  }

  /** Sends one notification of `type` on every open session whose subscription to it exists. */
  notifyEvent(type, version, event) {
    let sent = 0;
    for (const ws of this.sockets) {
      for (const [id, sub] of this.subscriptions) {
        if (sub.type !== type || sub.transport?.session_id !== ws.sessionId) continue;
        ws.send(JSON.stringify({
          metadata: { message_id: randomUUID(), message_type: "notification", message_timestamp: now(), subscription_type: type, subscription_version: version },
          payload: { subscription: { id, status: "enabled", type, version, cost: 0, condition: sub.condition, transport: sub.transport, created_at: now() }, event },
        }));
        sent++;
      }
    }
    return sent;
  }

  /** Resolves once `check()` is truthy (checked after every request and socket change). */
  waitFor(check, timeoutMs = 15000, what = "condition") {
    return this.waiters.waitFor(check, timeoutMs, what);
  }

  notify() {
    this.waiters.notify();
  }
}

export async function startFakeTwitch(options) {
  return new FakeTwitch(options).start();
}
