// A stand-in for `kelvane --loopback-bridge`, for checking the page and these tests
// without the native program: serves a built page folder and answers the bridge
// protocol for get_platform. Usage: node fake_bridge.mjs <dist folder>
import { createHash, randomBytes } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";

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
  const head = data.length < 126 ? Buffer.from([0x81, data.length]) : Buffer.from([0x81, 126, data.length >> 8, data.length & 0xff]);
  socket.write(Buffer.concat([head, data]));
}

function answer(socket, text) {
  const { id, cmd } = JSON.parse(text);
  if (cmd === "get_platform") send(socket, { kind: "reply", id, ok: true, result: "linux" });
  else send(socket, { kind: "reply", id, ok: false, error: `Command ${cmd} not found` });
}

server.listen(0, "127.0.0.1", () => {
  console.log(`[Shell] Loopback bridge at http://127.0.0.1:${server.address().port}/?token=${token}`);
});
process.on("SIGTERM", () => process.exit(0));
