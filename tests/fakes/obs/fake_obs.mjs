// A fake obs-websocket 5 server on 127.0.0.1 for end-to-end tests: Hello with an authentication
// challenge when a password is set, Identify checked (a wrong answer closes with 4009),
// Identified, and requests answered from a small table. It records every Identify it receives.
import { createHash, randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { Waiters } from "../waiters.mjs";

// `ws` is a development dependency of the end-to-end project.
const require = createRequire(new URL("../../../e2e/package.json", import.meta.url));
const { WebSocketServer } = require("ws");

const OpCode = { Hello: 0, Identify: 1, Identified: 2, Request: 6, RequestResponse: 7 };
const CloseCode = { AuthenticationFailed: 4009 };
const RequestStatus = { Success: 100, UnknownRequestType: 204 };

const sha256Base64 = (text) => createHash("sha256").update(text).digest("base64");

/** The Identify answer to a challenge, as the protocol defines it. */
export const authenticationFor = (password, salt, challenge) => sha256Base64(sha256Base64(password + salt) + challenge);

export class FakeOBS {
  constructor({ password = null } = {}) {
    this.password = password;
    this.identifies = []; // every Identify's `d`, with `accepted`
    this.requests = []; // every Request's `d`
    this.clients = new Set();
    // While set, a new connection's Hello waits for `releaseHello()`: a slow handshake.
    this.holdHello = false;
    this.heldHellos = [];
    this.waiters = new Waiters("fake OBS");
    this.answers = {
      GetVersion: () => ({ obsVersion: "29.0.2", obsWebSocketVersion: "5.1.0", rpcVersion: 1, availableRequests: [] }),
      GetSceneList: () => ({ currentProgramSceneName: "Main", scenes: [{ sceneName: "Main", sceneIndex: 0 }] }),
      GetInputList: () => ({ inputs: [] }),
    };
  }

  async start() {
    this.http = createServer((_req, res) => {
      res.writeHead(426);
      res.end();
    });
    this.wss = new WebSocketServer({ server: this.http });
    this.wss.on("connection", (ws) => this.accept(ws));
    await new Promise((resolve) => this.http.listen(0, "127.0.0.1", resolve));
    this.port = this.http.address().port;
    return this;
  }

  async stop() {
    for (const ws of this.clients) ws.terminate();
    this.wss?.close();
    await new Promise((resolve) => this.http.close(() => resolve()));
  }

  accept(ws) {
    this.clients.add(ws);
    ws.on("close", () => {
      this.clients.delete(ws);
      this.notify();
    });
    ws.on("error", () => {});
    const auth = this.password === null ? null : { challenge: randomBytes(32).toString("base64"), salt: randomBytes(32).toString("base64") };
    const hello = { obsStudioVersion: "29.0.2", obsWebSocketVersion: "5.1.0", rpcVersion: 1 };
    if (auth) hello.authentication = auth;
    const sendHello = () => ws.readyState === ws.OPEN && ws.send(JSON.stringify({ op: OpCode.Hello, d: hello }));
    if (this.holdHello) this.heldHellos.push(sendHello);
    else sendHello();
    this.notify();
    let identified = false;
    ws.on("message", (raw) => {
      let message;
      try {
        message = JSON.parse(String(raw));
      } catch {
        return ws.close(4002, "not JSON");
      }
      if (message.op === OpCode.Identify) {
        const accepted = !auth || message.d?.authentication === authenticationFor(this.password, auth.salt, auth.challenge);
        this.identifies.push({ ...message.d, accepted });
        this.notify();
        if (!accepted) return ws.close(CloseCode.AuthenticationFailed, "Authentication failed.");
        identified = true;
        ws.send(JSON.stringify({ op: OpCode.Identified, d: { negotiatedRpcVersion: 1 } }));
      } else if (message.op === OpCode.Request && identified) {
        const { requestType, requestId } = message.d;
        this.requests.push(message.d);
        this.notify();
        const answer = this.answers[requestType];
        const requestStatus = answer ? { result: true, code: RequestStatus.Success } : { result: false, code: RequestStatus.UnknownRequestType };
        const d = { requestType, requestId, requestStatus };
        if (answer) d.responseData = answer(message.d.requestData);
        ws.send(JSON.stringify({ op: OpCode.RequestResponse, d }));
      }
    });
  }

  /** Sends the Hellos held back so far and lets later ones go at once. */
  releaseHello() {
    this.holdHello = false;
    for (const send of this.heldHellos.splice(0)) send();
  }

  /** Resolves once `check()` is truthy (checked after every connection, Identify and request). */
  waitFor(check, timeoutMs = 15000, what = "condition") {
    return this.waiters.waitFor(check, timeoutMs, what);
  }

  notify() {
    this.waiters.notify();
  }
}

export async function startFakeOBS(options) {
  return new FakeOBS(options).start();
}
