// Feed cost on the running program: for each case a fresh program with its loopback bridge, its page in
// headless Chromium connected to the fake VTube Studio, one controller started through the commands the
// page's controls use; after 5 s to settle, utime+stime over 30 s from /proc of the program, of its
// children and of Chromium's renderers, as % of one core, and the frames the fake received in that window.
// Prints one table; asserts nothing.
// Run (from e2e/): KELVANE_BIN=../build/src/kelvane node bench/feed_cost.bench.mjs [case…]
//   The gamepad cases preload KELVANE_PAD_PRELOAD (default ../build/bench/libsdl_pad_preload.so, the
//   `sdl_pad_preload` target) for one idle virtual pad; the audio case runs its own PulseAudio daemon.
//   FEED_COST_SECONDS changes the 30 s window; FEED_COST_LOG=1 prints the end of each program's output.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "../browser.mjs";
import { startProgram } from "../program.mjs";
import { address, bridge, connectTo, openProgramPage, until, waitState } from "../session.mjs";
import { startFakeVTubeStudio } from "../../tests/fakes/vts/fake_vts.mjs";
import { startFakeLiveClient } from "../../tests/fakes/lol/fake_live_client.mjs";

const SETTLE_MS = 5000;
const WINDOW_S = Number(process.env.FEED_COST_SECONDS ?? 30);
const TICK = Number(execFileSync("getconf", ["CLK_TCK"]).toString().trim());
const PAD_PRELOAD =
  process.env.KELVANE_PAD_PRELOAD ?? fileURLToPath(new URL("../../build/bench/libsdl_pad_preload.so", import.meta.url));

// --- /proc

/** utime+stime and cutime+cstime of a process in ticks, or null once it is gone. */
function cpuTicks(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = text.slice(text.lastIndexOf(")") + 2).split(" ");
    // Fields from the state on: utime, stime, cutime, cstime are the 14th to 17th of the line.
    return { own: Number(f[11]) + Number(f[12]), reaped: Number(f[13]) + Number(f[14]) };
  } catch {
    return null;
  }
}

function descendants(pid) {
  const out = [];
  const walk = (p) => {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${p}/task`);
    } catch {
      return;
    }
    for (const t of tasks) {
      let kids = "";
      try {
        kids = readFileSync(`/proc/${p}/task/${t}/children`, "utf8");
      } catch {
        continue;
      }
      for (const k of kids.split(/\s+/).filter(Boolean).map(Number)) {
        out.push(k);
        walk(k);
      }
    }
  };
  walk(pid);
  return out;
}

const cmdline = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
  } catch {
    return [];
  }
};

const exe = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return "";
  }
};

// Chromium and the program are both this process's descendants; one program runs at a time.
const renderers = () => descendants(process.pid).filter((p) => cmdline(p).join(" ").includes("--type=renderer"));
function programPid() {
  const bin = realpathSync(process.env.KELVANE_BIN);
  const pids = descendants(process.pid).filter((p) => exe(p) === bin);
  if (pids.length !== 1) throw new Error(`expected one running ${bin}, found ${pids.length}`);
  return pids[0];
}

/** Ticks of a set of processes now; those that end inside the window drop out (their time is lost). */
const snapshot = (pids) => new Map(pids.map((p) => [p, cpuTicks(p)?.own ?? 0]));
function spent(before, after) {
  let sum = 0;
  for (const [p, t] of after) sum += t - (before.get(p) ?? 0);
  return sum;
}

// --- PulseAudio: a daemon of the bench's own with one null sink, whose monitor is the loopback source.

function startPulse() {
  const root = mkdtempSync(join(tmpdir(), "kelvane-bench-pulse-"));
  for (const d of ["run/pulse", "home/.config"]) mkdirSync(join(root, d), { recursive: true, mode: 0o700 });
  const env = {
    ...process.env,
    XDG_RUNTIME_DIR: join(root, "run"),
    PULSE_RUNTIME_PATH: join(root, "run/pulse"),
    HOME: join(root, "home"),
    XDG_CONFIG_HOME: join(root, "home/.config"),
  };
  delete env.PULSE_SERVER;
  const pulse = (...args) => execFileSync("pulseaudio", args, { env, stdio: ["ignore", "ignore", "pipe"] });
  pulse("--daemonize=yes", "--exit-idle-time=-1", "-n", "--use-pid-file=yes", `--log-target=file:${join(root, "pulse.log")}`,
    "-L", "module-null-sink sink_name=bench", "-L", "module-native-protocol-unix");
  const socket = join(root, "run/pulse/native");
  return {
    server: `unix:${socket}`,
    ready: () => until(() => existsSync(socket), "the PulseAudio socket"),
    stop() {
      try {
        pulse("--kill");
      } catch {
        const pid = Number(readFileSync(join(root, "run/pulse/pid"), "utf8"));
        if (pid > 0) process.kill(pid, "SIGKILL");
      }
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// --- the cases: `prepare` runs before the program starts (its environment), `start` once the page is connected.

const call = async (page, cmd, args) => {
  const r = await bridge(page, cmd, args);
  if (!r.ok) throw new Error(`${cmd}: ${r.e}`);
  return r.v;
};

/** Creates a controller's parameters and waits until VTube Studio has them: values for unknown ones are refused. */
async function createParameters(page, fake, kind) {
  const before = fake.received("ParameterCreationRequest").length;
  await call(page, `create_${kind}_parameters`);
  await fake.waitFor(() => fake.received("ParameterCreationRequest").length > before, 10000, `${kind} parameters at the fake`);
  await page.waitForTimeout(500);
}

async function startWithInterval(page, fake, kind, interval) {
  const config = await call(page, `get_${kind}_config`);
  await call(page, `update_${kind}_config`, { config: { ...config, update_interval_ms: interval } });
  await createParameters(page, fake, kind);
  await call(page, `start_${kind}_monitoring_with_mox`);
}

async function startGamepad(page, fake, select) {
  await createParameters(page, fake, "gamepad");
  await call(page, "start_gamepad_monitoring_with_mox");
  const pads = await until(async () => {
    const list = await call(page, "get_gamepad_list");
    return list.length ? list : null;
  }, "the preloaded virtual pad in get_gamepad_list");
  await call(page, "set_selected_gamepad", { gamepadId: select ? String(pads[0].id) : null });
  return `${pads.length} pad(s): ${pads.map((p) => p.name).join(", ")}`;
}

const padEnv = () => {
  if (!existsSync(PAD_PRELOAD)) throw new Error(`${PAD_PRELOAD} is missing; build the sdl_pad_preload target`);
  return { env: { LD_PRELOAD: PAD_PRELOAD } };
};

const CASES = {
  idle: { what: "connected, nothing running", start: async () => {} },
  audio: {
    what: "audio monitoring, feed, 33 ms",
    prepare: async () => {
      const pulse = startPulse();
      await pulse.ready();
      return { env: { PULSE_SERVER: pulse.server }, stop: () => pulse.stop() };
    },
    start: (page, fake) => startWithInterval(page, fake, "audio", 33),
  },
  hardware: { what: "hardware monitoring, feed, 100 ms", start: (page, fake) => startWithInterval(page, fake, "hardware", 100) },
  lol: {
    what: "League polling against a game in progress",
    prepare: async () => {
      const lol = await startFakeLiveClient();
      return { env: { KELVANE_LOL_LIVE_CLIENT_URL: lol.url }, stop: () => lol.stop(), lol };
    },
    start: async (page, fake, prepared) => {
      await createParameters(page, fake, "lol");
      await call(page, "start_lol_monitoring");
      // The first answer moves the poll from the slow to the fast period.
      await until(() => prepared.lol.requests.length > 0, "a poll at the fake game client", 15000);
    },
  },
  "gamepad-idle": { what: "gamepad monitoring, one idle pad, none selected", prepare: padEnv, start: (page, fake) => startGamepad(page, fake, false) },
  "gamepad-feed": { what: "gamepad monitoring, that pad selected", prepare: padEnv, start: (page, fake) => startGamepad(page, fake, true) },
};

const pct = (ticks) => ((ticks / TICK / WINDOW_S) * 100).toFixed(2);

async function runCase(name, browser) {
  const c = CASES[name];
  const prepared = (await c.prepare?.()) ?? {};
  const fake = await startFakeVTubeStudio();
  const program = await startProgram({ env: { KELVANE_CREDENTIALS: "memory", ...prepared.env } });
  let ctx = null;
  let row = null;
  try {
    const opened = await openProgramPage(browser, program);
    ctx = opened.ctx;
    const { page } = opened;
    await connectTo(page, address(fake));
    await waitState(page, "Connected", 20000);
    await fake.waitForRequest("EventSubscriptionRequest", 8);
    await page.waitForTimeout(1000); // the relay's listener comes up during the session start-up
    const note = await c.start(page, fake, prepared);
    await page.waitForTimeout(SETTLE_MS);

    const pid = programPid();
    const pagePids = renderers();
    const t0 = Date.now();
    const p0 = cpuTicks(pid);
    const kids0 = snapshot(descendants(pid));
    const page0 = snapshot(pagePids);
    const polls0 = prepared.lol?.requests.length ?? 0;
    await new Promise((r) => setTimeout(r, WINDOW_S * 1000));
    const p1 = cpuTicks(pid);
    const kids1 = snapshot(descendants(pid));
    const page1 = snapshot(pagePids);
    const t1 = Date.now();
    const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
    if (!p0 || !p1) throw new Error("the program ended inside the window");

    const frames = fake.frames.filter((f) => f.at >= t0 && f.at < t1);
    const injections = frames.filter((f) => f.message?.messageType === "InjectParameterDataRequest").length;
    const polls = prepared.lol ? ` polls ${prepared.lol.requests.length - polls0}` : "";
    row = {
      case: name,
      kelvane: pct(p1.own - p0.own),
      children: `${pct(spent(kids0, kids1) + (p1.reaped - p0.reaped))} (${kids1.size})`,
      page: pagePids.length ? `${pct(spent(page0, page1))} (${pagePids.length})` : "n/a",
      fake: `${frames.length} (inject ${injections})${polls}`,
      load,
      note: note ?? c.what,
    };
  } finally {
    if (process.env.FEED_COST_LOG) {
      const types = {};
      for (const f of fake.frames) types[f.message?.messageType] = (types[f.message?.messageType] ?? 0) + 1;
      console.error(`--- ${name}: frames at the fake ${JSON.stringify(types)}`);
      const { stdout, stderr } = program.output();
      console.error(`--- ${name}: program stdout\n${stdout.slice(-4000)}\n--- stderr\n${stderr.slice(-2000)}`);
    }
    await ctx?.close();
    // A measured case keeps its row when the program does not end cleanly; the end is noted.
    const stopped = Date.now();
    try {
      await program.stop();
    } catch (e) {
      if (!row) throw e;
      row.note += `; the program did not end cleanly on SIGTERM (${String(e.message).split("\n")[0]}, after ${Date.now() - stopped} ms)`;
    }
    await fake.stop();
    await prepared.stop?.();
  }
  return row;
}

function printTable(rows) {
  const cols = [
    ["case", "case"],
    ["kelvane", "kelvane %core"],
    ["children", "children %core (n)"],
    ["page", "page %core (renderers)"],
    ["fake", "frames at the fake"],
    ["load", "load avg 1/5/15"],
  ];
  const width = cols.map(([k, h]) => Math.max(h.length, ...rows.map((r) => String(r[k]).length)));
  const line = (cells) => cells.map((c, i) => String(c).padEnd(width[i])).join(" | ");
  console.log(line(cols.map(([, h]) => h)));
  console.log(width.map((w) => "-".repeat(w)).join("-|-"));
  for (const r of rows) console.log(line(cols.map(([k]) => r[k])));
  for (const r of rows) console.log(`  ${r.case}: ${r.note}`);
}

const wanted = process.argv.slice(2).length ? process.argv.slice(2) : Object.keys(CASES);
for (const w of wanted) if (!CASES[w]) throw new Error(`unknown case ${w}; cases: ${Object.keys(CASES).join(", ")}`);
console.log(`uptime: ${execFileSync("uptime").toString().trim()}`);
console.log(`program: ${process.env.KELVANE_BIN}; window ${WINDOW_S} s after ${SETTLE_MS / 1000} s to settle`);
const browser = await launch();
const rows = [];
try {
  for (const name of wanted) {
    try {
      rows.push(await runCase(name, browser));
    } catch (e) {
      console.error(`${name}: ${e.stack ?? e}`);
      rows.push({ case: name, kelvane: "failed", children: "", page: "", fake: "", load: "", note: String(e.message ?? e).split("\n")[0] });
    }
  }
} finally {
  await browser.close();
}
console.log(`uptime: ${execFileSync("uptime").toString().trim()}`);
printTable(rows);
