// Starts the built program with its loopback bridge in a throw-away home, for tests that need an
// instance of their own (restarts, settings in the environment), or with its window on a display.
import { spawn } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ADDRESS = /^\[Shell\] Loopback bridge at (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)/m;

/** A home folder that can outlive one program run (a restart reuses it). */
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "kelvane-e2e-"));
  for (const d of ["home", "config", "data", "cache", "state", "runtime"]) mkdirSync(join(root, d), { mode: 0o700 });
  return { root, remove: () => rmSync(root, { recursive: true, force: true }) };
}

/**
 * Makes a recorder the desktop's handler for the given address schemes and content types in `home`,
 * so that whatever the program opens there is written to a file instead of starting a browser.
 * Returns a reader of the opened addresses, in the order they were opened.
 */
export function recordOpenedAddresses(home, { schemes = ["https"], types = [] } = {}) {
  const opened = join(home.root, "opened.txt");
  const script = join(home.root, "record-address");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  const handled = [...schemes.map((s) => `x-scheme-handler/${s}`), ...types];
  mkdirSync(join(home.root, "data", "applications"), { recursive: true });
  writeFileSync(
    join(home.root, "data", "applications", "kelvane-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nNoDisplay=true\nMimeType=${handled.join(";")};\n`,
  );
  const defaults = handled.map((t) => `${t}=kelvane-test-browser.desktop\n`).join("");
  writeFileSync(join(home.root, "config", "mimeapps.list"), `[Default Applications]\n${defaults}`);
  return () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
}

const REPORT = /^(?:\S+:\d+:\d+: runtime error: |==\d+==ERROR: \w+Sanitizer|WARNING: ThreadSanitizer)/;

/**
 * The last `n` lines of a program's output, or more: from the first line of a sanitizer report among
 * its last 5n on, so that the report shows whole with its stack.
 */
export function lastLines(text, n = 40) {
  const lines = text.replace(/\n$/, "").split("\n");
  const near = Math.max(0, lines.length - 5 * n);
  const report = lines.slice(near).findIndex((line) => REPORT.test(line));
  const from = Math.min(Math.max(0, lines.length - n), report < 0 ? Infinity : near + report);
  return [...(from > 0 ? [`[${from} earlier lines left out]`] : []), ...lines.slice(from)].join("\n");
}

/** Why a program's end fails a case: how and when it ended, and the end of what it printed. */
export function endedError({ code, signal }, when, { stdout, stderr }) {
  const how = signal ? `by ${signal}` : `with status ${code}`;
  return new Error(`the program ended ${how} ${when}\n--- its standard output, last lines\n${lastLines(stdout, 10)}\n` +
    `--- its standard error, last lines\n${lastLines(stderr)}`);
}

export function programAvailable() {
  return Boolean(process.env.KELVANE_BIN || process.env.KELVANE_E2E_COMMAND);
}

/** False when KELVANE_E2E_COMMAND stands in for the program: no real back end behind the bridge. */
export function realBackEnd() {
  return Boolean(process.env.KELVANE_BIN) && !process.env.KELVANE_E2E_COMMAND;
}

function command(window) {
  if (process.env.KELVANE_E2E_COMMAND) {
    const [bin, ...args] = process.env.KELVANE_E2E_COMMAND.split(/\s+/).filter(Boolean);
    return [bin, args];
  }
  const bin = process.env.KELVANE_BIN;
  if (!bin) throw new Error("KELVANE_BIN is not set; run the tests through run.sh");
  return [bin, window ? [] : ["--loopback-bridge"]];
}

/** `window`: the program opens its window (DISPLAY in `env`) instead of the bridge; `url` is then null. */
export async function startProgram({ home, env = {}, window = false } = {}) {
  const [bin, args] = command(window);
  const own = home ?? makeHome();
  const child = spawn(bin, args, {
    env: {
      ...process.env,
      HOME: join(own.root, "home"),
      XDG_CONFIG_HOME: join(own.root, "config"),
      XDG_DATA_HOME: join(own.root, "data"),
      XDG_CACHE_HOME: join(own.root, "cache"),
      XDG_STATE_HOME: join(own.root, "state"),
      XDG_RUNTIME_DIR: join(own.root, "runtime"),
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stdout = "";
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  let url = null;
  if (window) child.stdout.on("data", (d) => (stdout += d));
  else url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no loopback address after 30 s\n${stdout}\n${stderr}`)), 30000);
    let found = false;
    child.stdout.on("data", (d) => {
      stdout += d;
      // Looked for until found only: each look reads the whole output so far, which a busy program
      // makes megabytes long.
      if (found) return;
      const m = ADDRESS.exec(stdout);
      if (m) {
        found = true;
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(endedError({ code, signal }, "before printing its address", { stdout, stderr }));
    });
  });
  return {
    url,
    home: own,
    output: () => ({ stdout, stderr }),
    /** Resolves with { code, signal } once the program has ended, whoever ended it. */
    exited,
    /** Ends the program with SIGTERM; fails unless it exits with status 0. */
    async stop() {
      const stopped = child.exitCode === null && child.signalCode === null;
      if (stopped) child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
      const ended = await exited;
      clearTimeout(timer);
      if (!home) own.remove();
      if (ended.signal !== null || ended.code !== 0)
        throw endedError(ended, stopped ? "on SIGTERM" : "before it was stopped", { stdout, stderr });
    },
  };
}
