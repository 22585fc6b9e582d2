// The loopback bridge's own defences, through the real program: who may open the bridge, which
// shell calls the page may make, which addresses it may open and which files it may reach.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import WebSocket from "ws";
import { makeHome, programAvailable, realBackEnd, recordOpenedAddresses, startProgram } from "../program.mjs";
import { bridge, fileBrowser, until } from "../session.mjs";

const skip = programAvailable() && realBackEnd() ? false : "needs the built program (KELVANE_BIN)";

const ID = "com.harrowgate.kelvane";
const APP_DATA = 14; // the shell's number for the program's data folder

/** A home whose data and state folders hold the files the cases reach for. */
function fixtureHome() {
  const home = makeHome();
  const r = home.root;
  const at = {
    root: r,
    data: join(r, "data", ID),
    state: join(r, "state", ID),
    outside: join(r, "outside"),
    granted: join(r, "granted"),
  };
  at.scopeFile = join(at.state, "fs-scope.json");
  for (const d of [at.data, at.state, at.outside, at.granted]) mkdirSync(d, { recursive: true });
  writeFileSync(join(at.data, "inside.txt"), "inside");
  writeFileSync(join(at.outside, "secret.txt"), "secret");
  writeFileSync(join(at.granted, "g.txt"), "granted");
  writeFileSync(join(r, "state", "beside.txt"), "beside");
  symlinkSync("/etc/hostname", join(at.data, "link-etc"));
  symlinkSync(join(at.outside, "secret.txt"), join(at.data, "link-out"));
  symlinkSync(at.scopeFile, join(at.data, "link-scope"));
  symlinkSync(at.outside, join(at.data, "link-dir-out"));
  symlinkSync(join(r, "nowhere.txt"), join(at.data, "dangling"));
  // An earlier run's grants: a folder the user picked, and one that holds the state folder itself.
  writeFileSync(at.scopeFile, JSON.stringify({ allowed: [at.granted, join(r, "state")] }));
  // Where older versions kept the scope: the page can write there, so it grants nothing.
  writeFileSync(join(at.data, "fs-scope.json"), JSON.stringify({ allowed: [at.outside, "/"] }));
  return { home, at };
}

/** Opens the bridge's WebSocket with the given target and headers; resolves with what the server did. */
function upgrade(port, target, { origin, headers } = {}) {
  return new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}${target}`, { origin, headers });
    ws.on("unexpected-response", (_req, res) => {
      res.resume();
      resolve({ status: res.statusCode });
    });
    ws.on("open", () => resolve({ status: 101, ws }));
    ws.on("error", (e) => resolve({ error: e.message }));
  });
}

/** A GET of `path` exactly as written. */
function rawGet(port, path) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, path }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (body += d));
      res.on("end", () => resolve({ status: res.statusCode, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

/** One call over a raw bridge socket. */
function call(ws, cmd, args = {}) {
  return new Promise((resolve) => {
    const id = Math.floor(Math.random() * 1e9);
    ws.on("message", function onMessage(data) {
      const msg = JSON.parse(String(data));
      if (msg.kind !== "reply" || msg.id !== id) return;
      ws.off("message", onMessage);
      resolve(msg);
    });
    ws.send(JSON.stringify({ id, cmd, args }));
  });
}

const aclRefusal = (cmd) => `Command ${cmd} not allowed by ACL`;

describe("the loopback bridge's security", { skip }, () => {
  const browser = fileBrowser();
  let fixture;
  let program;
  let opened;
  let page;
  let port;
  let token;
  let origin;

  before(async () => {
    if (skip) return;
    fixture = fixtureHome();
    opened = recordOpenedAddresses(fixture.home, {
      schemes: ["http", "https", "mailto", "tel", "file", "javascript", "data", "ftp", "smb", "vbscript"],
      types: ["text/plain", "inode/directory", "text/html"],
    });
    program = await startProgram({ home: fixture.home, env: { KELVANE_CREDENTIALS: "memory" } });
    const url = new URL(program.url);
    port = Number(url.port);
    token = url.searchParams.get("token");
    origin = url.origin;
    ({ page } = await browser.openPage(program));
  });
  after(async () => {
    await program?.stop();
    fixture?.home.remove();
  });

  describe("who may open the bridge", () => {
    it("serves only the embedded page over HTTP, the same with or without the token, and never the token", async () => {
      // The page is the embedded bundle, the same for everyone; the token guards only the bridge.
      const doc = await rawGet(port, "/");
      assert.equal(doc.status, 200);
      assert.ok(!doc.body.includes(token), "the page holds the token");
      // Sent as written: no client tidies these paths first. Unknown paths get the page, never a file from the disk.
      const paths = [
        `/?token=${token}`,
        "/index.html",
        "/../../../../etc/hostname",
        "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/hostname",
        "/assets/..%2f..%2f..%2f..%2fetc%2fhostname",
        "//etc/hostname",
      ];
      for (const path of paths) assert.deepEqual(await rawGet(port, path), doc, path);
    });

    it("refuses the WebSocket upgrade without this run's token in the bridge address", async () => {
      const cases = [
        ["no token", "/bridge"],
        ["an empty token", "/bridge?token="],
        ["a longer token", `/bridge?token=${token}0`],
        ["a shorter token", `/bridge?token=${token.slice(0, -1)}`],
        ["the token in capitals", `/bridge?token=${token.toUpperCase()}`],
        ["a wrong token before the right one", `/bridge?token=wrong&token=${token}`],
        ["the token under another name", `/bridge?key=${token}`],
        ["the token in the path", `/bridge/${token}`],
        ["the token on the page's address", `/?token=${token}`],
        ["the token on another path", `/bridge/x?token=${token}`],
        ["the token in an Authorization header", "/bridge", { Authorization: `Bearer ${token}` }],
        ["the token in a cookie", "/bridge", { Cookie: `token=${token}` }],
      ];
      for (const [what, target, headers] of cases) {
        const outcome = await upgrade(port, target, { origin, headers });
        assert.deepEqual(outcome, { status: 403 }, what);
      }
    });

    it("refuses the upgrade from any Origin but the server's own, and admits its own", async () => {
      const cases = [
        ["no Origin", undefined, 403],
        ["a foreign site", "http://evil.example", 403],
        ["a foreign site on the same port", `http://evil.example:${port}`, 403],
        ["the same host under another name", `http://localhost:${port}`, 403],
        ["another scheme", `https://127.0.0.1:${port}`, 403],
        ["another port", `http://127.0.0.1:${port === 65535 ? 1 : port + 1}`, 403],
        ["an opaque origin", "null", 403],
        ["the own origin with a path", `${origin}/`, 403],
        ["the own origin", origin, 101],
      ];
      for (const [what, from, status] of cases) {
        const outcome = await upgrade(port, `/bridge?token=${token}`, { origin: from });
        assert.equal(outcome.status, status, what);
        if (outcome.ws) {
          const { ok, result } = await call(outcome.ws, "get_platform");
          assert.deepEqual({ ok, result }, { ok: true, result: "linux" }, what);
          outcome.ws.close();
        }
      }
      // Other query parameters beside the token do not matter.
      const beside = await upgrade(port, `/bridge?x=1&token=${token}`, { origin });
      assert.equal(beside.status, 101);
      beside.ws.close();
    });
  });

  describe("the capability grant", () => {
    it("refuses shell calls outside the grant with the ACL text, and no call reaches a service", async () => {
      const file = join(fixture.at.data, "inside.txt");
      const write = { path: file, data: "changed" };
      const cases = [
        ["plugin:window|set_title", { title: "x" }],
        ["plugin:window|set_decorations", { decorations: true }],
        ["plugin:window|center", {}],
        ["plugin:webview|clear_all_browsing_data", {}],
        ["plugin:app|app_hide", {}],
        ["plugin:os|hostname", {}],
        ["plugin:fs|stat", { path: file }],
        ["plugin:fs|truncate", { path: file, len: 0 }],
        ["plugin:shell|execute", { program: "sh", args: ["-c", `echo x > ${file}`] }],
        // Near misses of granted writes are not the granted command.
        ["plugin:FS|write_text_file", write],
        ["plugin:fs|Write_Text_File", write],
        ["plugin:fs|write_text_file ", write],
        ["plugin:fs|write_text_file\u0000", write],
        ["plugin:fs|write_text_file|x", write],
        ["plugin:fs/write_text_file", write],
        ["plugin:|write_text_file", write],
        ["plugin:fs|", write],
        ["plugin:", write],
      ];
      for (const [cmd, args] of cases) {
        assert.deepEqual(await bridge(page, cmd, args), { ok: false, e: aclRefusal(cmd) }, JSON.stringify(cmd));
      }
      // Without the "plugin:" prefix a name is one of the program's own: unknown here, not a service.
      for (const cmd of [" plugin:fs|write_text_file", "Plugin:fs|write_text_file", "fs|write_text_file"]) {
        assert.deepEqual(await bridge(page, cmd, write), { ok: false, e: `Command ${cmd} not found` });
      }
      assert.equal(readFileSync(file, "utf8"), "inside");
    });

    it("admits program commands and granted shell calls", async () => {
      const cases = [
        ["get_platform", {}, "linux"],
        ["plugin:os|platform", {}, "linux"],
        ["plugin:fs|exists", { path: join(fixture.at.data, "inside.txt") }, true],
        ["plugin:credentials|load", { key: "twitch_access_token" }, null],
      ];
      for (const [cmd, args, result] of cases) {
        assert.deepEqual(await bridge(page, cmd, args), { ok: true, v: result }, cmd);
      }
      // Without a window these may fail for that reason, but they reach the window service.
      const windowCalls = ["is_maximized", "start_dragging", "minimize", "close", "set_always_on_top"];
      for (const name of windowCalls) {
        const answer = await bridge(page, `plugin:window|${name}`, name === "set_always_on_top" ? { value: true } : {});
        assert.ok(answer.ok || !answer.e.startsWith("Command "), `${name}: ${answer.e}`);
      }
    });
  });

  describe("opening addresses", () => {
    it("opens only http, https, mailto and tel addresses, and a refused one opens nothing", async () => {
      const refused = [
        "file:///etc/hostname",
        `file://${join(fixture.at.data, "inside.txt")}`,
        "javascript:alert(1)",
        "data:text/html,<script>alert(1)</script>",
        "vbscript:msgbox(1)",
        "ftp://127.0.0.1/x",
        "smb://127.0.0.1/share",
        "HTTPS://example.com/",
        " https://example.com/",
        "https:example.com",
        "httpsx://example.com/",
        "/etc/hostname",
        "",
      ];
      for (const url of refused) {
        assert.deepEqual(await bridge(page, "plugin:opener|open_url", { url }), { ok: false, e: `Not allowed to open url ${url}` }, JSON.stringify(url));
      }
      const admitted = ["https://example.com/kelvane", "mailto:someone@example.com", "http://example.com/", "tel:+15550100"];
      for (const url of admitted) {
        assert.deepEqual(await bridge(page, "plugin:opener|open_url", { url }), { ok: true, v: null }, url);
      }
      // The page cannot name the program that opens an address: it still goes to the desktop's handler.
      const withProgram = "https://example.com/with";
      assert.deepEqual(await bridge(page, "plugin:opener|open_url", { url: withProgram, with: "/bin/sh" }), { ok: true, v: null });
      admitted.push(withProgram);
      // Every scheme above has the recorder as its handler, so a refused address that slipped through would show up.
      const all = await until(() => opened().length >= admitted.length && opened(), "the admitted addresses opened");
      assert.deepEqual([...all].sort(), [...admitted].sort());
    });
  });

  describe("file access", () => {
    const forbidden = (answer) => !answer.ok && answer.e.startsWith("forbidden path: ");

    it("reads inside the data folder and earlier grants, and nowhere else", async () => {
      const at = fixture.at;
      const reads = [
        ["a file in the data folder", { path: join(at.data, "inside.txt") }, "inside"],
        ["a file in the data folder by its base folder", { path: "inside.txt", options: { baseDir: APP_DATA } }, "inside"],
        ["a file in a folder granted in an earlier run", { path: join(at.granted, "g.txt") }, "granted"],
        ["a file beside the state folder in a granted folder", { path: join(at.root, "state", "beside.txt") }, "beside"],
        ["a system file", { path: "/etc/hostname" }, null],
        ["a file in a folder only the page's own scope file names", { path: join(at.outside, "secret.txt") }, null],
        ["a climb out of the data folder", { path: join(at.data, "..", "..", "outside", "secret.txt") }, null],
        ["a climb out of the base folder", { path: "../../outside/secret.txt", options: { baseDir: APP_DATA } }, null],
        ["a link in the data folder to a system file", { path: join(at.data, "link-etc") }, null],
        ["a link in the data folder to a file outside", { path: join(at.data, "link-out") }, null],
        ["a file through a linked folder", { path: join(at.data, "link-dir-out", "secret.txt") }, null],
        ["a link in the data folder to the scope file", { path: join(at.data, "link-scope") }, null],
        ["the scope file, though a grant holds its folder", { path: at.scopeFile }, null],
        ["the scope file by another spelling", { path: `${at.state}//./fs-scope.json` }, null],
        ["a relative path", { path: "inside.txt" }, null],
        ["a link cut short by a NUL", { path: `${join(at.data, "link-etc")}\u0000` }, null],
        ["a path through a link cut short by a NUL", { path: `${join(at.data, "link-etc")}\u0000/x` }, null],
        ["an absolute path beside a base folder", { path: "/etc/hostname", options: { baseDir: APP_DATA } }, null],
        ["a file in another base folder", { path: "mimeapps.list", options: { baseDir: 3 } }, null],
      ];
      for (const [what, args, content] of reads) {
        const answer = await bridge(page, "plugin:fs|read_text_file", args);
        if (content === null) assert.ok(forbidden(answer), `${what}: ${JSON.stringify(answer)}`);
        else assert.deepEqual(answer, { ok: true, v: content }, what);
      }
      for (const cmd of ["plugin:fs|exists", "plugin:fs|read_dir", "plugin:fs|read_file"]) {
        assert.ok(forbidden(await bridge(page, cmd, { path: cmd.endsWith("read_dir") ? at.outside : join(at.outside, "secret.txt") })), cmd);
      }
    });

    it("refuses changes outside the scope and to its own records, and they change nothing", async () => {
      const at = fixture.at;
      const scopeBefore = readFileSync(at.scopeFile, "utf8");
      const inside = join(at.data, "inside.txt");
      const cases = [
        ["plugin:fs|write_text_file", { path: join(at.outside, "new.txt"), data: "x" }],
        ["plugin:fs|write_text_file", { path: join(at.data, "..", "new.txt"), data: "x" }],
        ["plugin:fs|write_text_file", { path: join(at.data, "link-out"), data: "x" }],
        ["plugin:fs|write_text_file", { path: join(at.data, "dangling"), data: "x" }],
        ["plugin:fs|write_text_file", { path: at.scopeFile, data: JSON.stringify({ allowed: ["/"] }) }],
        ["plugin:fs|write_file", { path: join(at.state, "other.json"), data: [120] }],
        ["plugin:fs|mkdir", { path: join(at.outside, "made"), options: { recursive: true } }],
        ["plugin:fs|remove", { path: join(at.outside, "secret.txt") }],
        ["plugin:fs|remove", { path: at.data, options: { recursive: true } }],
        ["plugin:fs|remove", { path: at.state, options: { recursive: true } }],
        ["plugin:fs|rename", { oldPath: inside, newPath: join(at.outside, "moved.txt") }],
        ["plugin:fs|rename", { oldPath: join(at.outside, "secret.txt"), newPath: join(at.data, "moved.txt") }],
        ["plugin:fs|rename", { oldPath: join(at.root, "state"), newPath: join(at.granted, "state") }],
        ["plugin:fs|rename", { oldPath: join(at.root, "state", "beside.txt"), newPath: at.scopeFile }],
        ["plugin:fs|remove", { path: join(at.root, "state"), options: { recursive: true } }],
        ["plugin:fs|copy_file", { fromPath: join(at.root, "state", "beside.txt"), toPath: at.scopeFile }],
        ["plugin:fs|copy_file", { fromPath: join(at.outside, "secret.txt"), toPath: join(at.data, "copy.txt") }],
        ["plugin:fs|copy_file", { fromPath: at.scopeFile, toPath: join(at.data, "copy.txt") }],
        ["plugin:fs|copy_file", { fromPath: inside, toPath: join(at.outside, "copy.txt") }],
      ];
      for (const [cmd, args] of cases) {
        const answer = await bridge(page, cmd, args);
        assert.ok(forbidden(answer), `${cmd} ${JSON.stringify(args)}: ${JSON.stringify(answer)}`);
      }
      for (const gone of [join(at.outside, "new.txt"), join(at.root, "new.txt"), join(at.root, "nowhere.txt"), join(at.state, "other.json"),
        join(at.outside, "made"), join(at.outside, "moved.txt"), join(at.data, "moved.txt"), join(at.data, "copy.txt"),
        join(at.outside, "copy.txt"), join(at.granted, "state")]) {
        assert.ok(!existsSync(gone), `${gone} was made`);
      }
      assert.equal(readFileSync(join(at.outside, "secret.txt"), "utf8"), "secret");
      assert.equal(readFileSync(join(at.root, "state", "beside.txt"), "utf8"), "beside");
      assert.equal(readFileSync(inside, "utf8"), "inside");
      assert.equal(readFileSync(at.scopeFile, "utf8"), scopeBefore);
    });

    it("widens the scope only inside what is already reachable", async () => {
      const at = fixture.at;
      const scopeBefore = readFileSync(at.scopeFile, "utf8");
      mkdirSync(join(at.data, "sub"), { recursive: true });
      mkdirSync(join(at.granted, "sub"), { recursive: true });
      const cases = [
        ["a folder the user never picked", at.outside, false],
        ["the whole disk", "/", false],
        ["a system folder", "/etc", false],
        ["a climb out of the data folder", join(at.data, "..", "..", "outside"), false],
        ["a linked folder pointing outside", join(at.data, "link-dir-out"), false],
        ["a relative folder", "outside", false],
        ["the state folder, though a grant holds it", at.state, false],
        ["a folder in the state folder", join(at.state, "sub"), false],
        ["a folder in the data folder", join(at.data, "sub"), true],
        ["a folder inside an earlier grant", join(at.granted, "sub"), true],
      ];
      for (const [what, directoryPath, ok] of cases) {
        const answer = await bridge(page, "allow_directory_in_fs_scope", { directoryPath });
        if (ok) assert.deepEqual(answer, { ok: true, v: null }, what);
        else assert.ok(!answer.ok && answer.e.startsWith("Failed to allow directory: "), `${what}: ${JSON.stringify(answer)}`);
      }
      // Nothing was granted: the scope file is as it was and the refused folders stay out of reach.
      assert.equal(readFileSync(at.scopeFile, "utf8"), scopeBefore);
      for (const path of [join(at.outside, "secret.txt"), "/etc/hostname"]) {
        assert.ok(forbidden(await bridge(page, "plugin:fs|read_text_file", { path })), path);
      }
    });
  });
});

describe("the file scope across a restart", { skip }, () => {
  const browser = fileBrowser();

  it("grants nothing from a scope file the page wrote into its data folder", async () => {
    const { home, at } = fixtureHome();
    try {
      for (const round of [1, 2]) {
        const program = await startProgram({ home, env: { KELVANE_CREDENTIALS: "memory" } });
        try {
          const { page, ctx } = await browser.openPage(program);
          if (round === 1) {
            const forged = JSON.stringify({ allowed: ["/", at.outside] });
            assert.deepEqual(await bridge(page, "plugin:fs|write_text_file", { path: join(at.data, "fs-scope.json"), data: forged }), { ok: true, v: null });
          }
          for (const path of [join(at.outside, "secret.txt"), "/etc/hostname"]) {
            const answer = await bridge(page, "plugin:fs|read_text_file", { path });
            assert.ok(!answer.ok && answer.e.startsWith("forbidden path: "), `round ${round}, ${path}: ${JSON.stringify(answer)}`);
          }
          await ctx.close();
        } finally {
          await program.stop();
        }
      }
    } finally {
      home.remove();
    }
  });
});
