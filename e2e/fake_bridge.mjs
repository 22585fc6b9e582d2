// A stand-in for `kelvane --loopback-bridge`, for checking the page and these tests
// without the native program: serves a built page folder and answers the bridge
// protocol for get_platform, the page's WebSocket client (over `ws`) and an in-memory credential
// store. Usage: node fake_bridge.mjs <dist folder>
import { createHash, randomBytes } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { extname, join, normalize, resolve } from "node:path";

const { WebSocket } = createRequire(import.meta.url)("ws");

const root = resolve(process.argv[2] ?? "../ui/dist");
const token = randomBytes(16).toString("hex");
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".webp": "image/webp" };

// The page document goes out under the same kind of policy the program sends.
const policy = [
  "default-src 'self' asset:",
  "connect-src ipc: http://ipc.localhost ws: wss:",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'unsafe-inline' 'self'",
  "img-src 'self' asset: http://asset.localhost https://asset.localhost blob: data:",
  "media-src 'self' blob: data:",
].join("; ");

function headers(file) {
  const type = types[extname(file)] ?? "application/octet-stream";
  return file.endsWith(".html") ? { "content-type": type, "content-security-policy": policy } : { "content-type": type };
}

const server = createServer(async (req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^([/\\])+/, "");
  const file = join(root, path || "index.html");
  try {
    if (!file.startsWith(root)) throw new Error("outside");
    const body = await readFile(file);
    res.writeHead(200, headers(file));
    res.end(body);
  } catch {
    res.writeHead(200, headers("index.html"));
    res.end(await readFile(join(root, "index.html")));
  }
});

server.on("upgrade", (req, socket) => {
  const url = new URL(req.url, "http://x");
  const { port } = server.address();
  if (url.pathname !== "/bridge" || url.searchParams.get("token") !== token || req.headers.origin !== `http://127.0.0.1:${port}`) {
    socket.end("HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n");
    return;
  }
  const accept = createHash("sha1").update(req.headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest("base64");
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  pages.add(socket);
  socket.on("close", () => pages.delete(socket));
  let buffer = Buffer.alloc(0);
  socket.on("data", (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    for (;;) {
      if (buffer.length < 2) return;
      const opcode = buffer[0] & 0x0f;
      let len = buffer[1] & 0x7f;
      let at = 2;
      if (len === 126) { if (buffer.length < 4) return; len = buffer.readUInt16BE(2); at = 4; }
      else if (len === 127) { if (buffer.length < 10) return; len = Number(buffer.readBigUInt64BE(2)); at = 10; }
      if (buffer.length < at + 4 + len) return;
      const mask = buffer.subarray(at, at + 4);
      const data = Buffer.from(buffer.subarray(at + 4, at + 4 + len));
      for (let i = 0; i < data.length; i++) data[i] ^= mask[i % 4];
      buffer = buffer.subarray(at + 4 + len);
      if (opcode === 8) { socket.end(); return; }
      if (opcode === 1) answer(socket, data.toString("utf8"));
    }
  });
  socket.on("error", () => {});
});

function send(socket, message) {
  const data = Buffer.from(JSON.stringify(message));
  let head;
  if (data.length < 126) head = Buffer.from([0x81, data.length]);
  else if (data.length < 65536) head = Buffer.from([0x81, 126, data.length >> 8, data.length & 0xff]);
  else {
    head = Buffer.alloc(10);
    head[0] = 0x81;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(data.length), 2);
  }
  socket.write(Buffer.concat([head, data]));
}

const secrets = new Map();
const pages = new Set();
const peers = new Map();
let nextPeer = 1;

function broadcast(event, payload) {
  for (const page of pages) send(page, { kind: "event", event, payload });
}

function openPeer(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { handshakeTimeout: 30000 });
    const id = nextPeer++;
    let opened = false;
    ws.on("open", () => {
      opened = true;
      peers.set(id, ws);
      resolve(id);
    });
    ws.on("message", (data, binary) =>
      broadcast("plugin:websocket:message", {
        id,
        message: binary ? { type: "Binary", data: [...data] } : { type: "Text", data: data.toString("utf8") },
      }),
    );
    ws.on("close", (code, reason) => {
      peers.delete(id);
      if (opened) {
        const data = code === 1006 ? null : { code, reason: reason.toString("utf8") };
        broadcast("plugin:websocket:message", { id, message: { type: "Close", data } });
      }
    });
    ws.on("error", (error) => {
      if (!opened) reject(error.message);
    });
  });
}

const commands = {
  get_platform: () => "linux",
  "plugin:credentials|save": ({ key, value }) => void secrets.set(key, value),
  "plugin:credentials|load": ({ key }) => secrets.get(key) ?? null,
  "plugin:credentials|delete": ({ key }) => void secrets.delete(key),
  "plugin:websocket|connect": ({ url }) => openPeer(url),
  "plugin:websocket|send": ({ id, message }) => {
    const ws = peers.get(id);
    if (!ws) throw "connection not found";
    if (message.type === "Close") ws.close(message.data?.code ?? 1000, message.data?.reason ?? "");
    else ws.send(message.data);
    return null;
  },
};

async function answer(socket, text) {
  const { id, cmd, args } = JSON.parse(text);
  const handler = commands[cmd];
  if (!handler) return send(socket, { kind: "reply", id, ok: false, error: `Command ${cmd} not found` });
  try {
    send(socket, { kind: "reply", id, ok: true, result: (await handler(args ?? {})) ?? null });
  } catch (error) {
    send(socket, { kind: "reply", id, ok: false, error: String(error) });
  }
}

server.listen(0, "127.0.0.1", () => {
  console.log(`[Shell] Loopback bridge at http://127.0.0.1:${server.address().port}/?token=${token}`);
});
process.on("SIGTERM", () => process.exit(0));
