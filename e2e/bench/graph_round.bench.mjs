// Graph work through the running program's loopback door, with no page: a bridge socket of its own
// sends the graph and the hotkey events and times the `graph_node_triggered` events that come back.
//   fan-out  one trigger leading to N plain hotkey actions: node runs per second.
//   round    one VTube Studio hotkey event firing 50 `mox-hotkey-trigger` nodes, each leading to 22
//            ordinary actions (15 hotkeys, a counter, a random branch with one hotkey behind it, a 100 ms
//            delay with two hotkeys behind it, an effects preset, a model position, a URL, a sound):
//            the time from the event to the last action.
// The desktop's handler for the URLs is a recorder script, so each URL is a real launch. Prints the
// figures with the machine's load; asserts nothing.
// Run (from e2e/): KELVANE_BIN=../build/src/kelvane node bench/graph_round.bench.mjs [rounds]
//   Under `taskset -c 0,1` for two cores; GRAPH_ROUND_HOGS=n starts n busy loops that inherit the same
//   cores. GRAPH_ROUND_FANOUT sets N (4000).
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { performance } from "node:perf_hooks";
import { makeHome, recordOpenedAddresses, startProgram } from "../program.mjs";

const { WebSocket } = createRequire(import.meta.url)("ws");

const ROUNDS = Number(process.argv[2] ?? 5);
const HOGS = Number(process.env.GRAPH_ROUND_HOGS ?? 0);
const FANOUT = Number(process.env.GRAPH_ROUND_FANOUT ?? 4000);
const at = { x: 0, y: 0 };
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
// The engine's lines that stopped an event's work, so far.
const STOP = /^\[GraphProcessor\] .* - stopping propagation$/gm;
const stops = (program) => program.output().stdout.match(STOP) ?? [];

// --- the graphs

const node = (id, type, data = {}) => ({ id, type, data: { label: id, ...data }, position: at });
const edge = (source, target) => ({ id: `${source}>${target}`, source, target });
const instance = (id, nodes, edges) => ({ id, name: id, last_modified: 1, is_active: true, nodes, edges });

function fanOut(n) {
  const nodes = [node("go", "mox-hotkey-trigger", { moxHotkeyId: "hk-fan" })];
  const edges = [];
  for (let i = 0; i < n; i++) {
    nodes.push(node(`a${i}`, "mox-hotkey-action", { actionHotkeyId: `hk-out-${i % 7}` }));
    edges.push(edge("go", `a${i}`));
  }
  return instance("fan", nodes, edges);
}

function round(sound) {
  const nodes = [];
  const edges = [];
  for (let g = 0; g < 50; g++) {
    const id = (name) => `g${g}-${name}`;
    const trigger = id("trigger");
    nodes.push(node(trigger, "mox-hotkey-trigger", { moxHotkeyId: "hk-round" }));
    const actions = [];
    for (let h = 0; h < 15; h++) actions.push(node(id(`hotkey${h}`), "mox-hotkey-action", { actionHotkeyId: `hk-${h}` }));
    actions.push(node(id("counter"), "counter", { targetCount: 1 }));
    actions.push(node(id("random"), "random"));
    actions.push(node(id("delay"), "delay", { delayMs: 100 }));
    actions.push(node(id("effects"), "mox-effects-preset", { presetId: "preset-1", presetDisplay: "Sparkle" }));
    actions.push(node(id("position"), "mox-model-position", { positionX: 0.1, positionY: -0.2, size: 5, fadeTime: 0.2 }));
    actions.push(node(id("url"), "open-url-action", { url: `https://example.com/round/${g}` }));
    actions.push(node(id("sound"), "audio-action", { audioFilePath: sound, volume: 50 }));
    for (const a of actions) {
      nodes.push(a);
      edges.push(edge(trigger, a.id));
    }
    nodes.push(node(id("picked"), "mox-hotkey-action", { actionHotkeyId: "hk-picked" }));
    edges.push(edge(id("random"), id("picked")));
    for (const k of [0, 1]) {
      nodes.push(node(id(`late${k}`), "mox-hotkey-action", { actionHotkeyId: `hk-late-${k}` }));
      edges.push(edge(id("delay"), id(`late${k}`)));
    }
  }
  return instance("round", nodes, edges);
}

// --- the bridge socket

function connect(url) {
  const { port, searchParams } = new URL(url);
  const ws = new WebSocket(`ws://127.0.0.1:${port}/bridge?token=${searchParams.get("token")}`, {
    origin: `http://127.0.0.1:${port}`,
  });
  const waiting = new Map();
  const lit = [];
  let next = 1;
  // Most messages are other events; only replies and node highlights are read, so that this socket keeps
  // up with the program.
  ws.on("message", (data) => {
    const t = performance.now();
    const text = String(data);
    if (text.includes('"graph_node_triggered"')) {
      const at = text.indexOf('"nodeId":"') + 10;
      lit.push({ id: text.slice(at, text.indexOf('"', at)), t });
      return;
    }
    if (!text.includes('"kind":"reply"')) return;
    const msg = JSON.parse(text);
    waiting.get(msg.id)?.(msg);
    waiting.delete(msg.id);
  });
  const call = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = next++;
      waiting.set(id, (msg) => (msg.ok ? resolve(msg.result) : reject(new Error(`${cmd}: ${msg.error}`))));
      ws.send(JSON.stringify({ id, cmd, args }));
    });
  return new Promise((resolve, reject) => {
    ws.on("open", () => resolve({ ws, call, lit }));
    ws.on("error", reject);
  });
}

/** Resolves once `count` distinct nodes of `prefix` have lit since `from`, with the last one's time. */
async function lastLit(lit, from, prefix, count, timeoutMs = 60000) {
  const deadline = performance.now() + timeoutMs;
  const seen = new Map();
  let last = 0;
  for (let i = from; ; ) {
    for (; i < lit.length; i++) {
      if (!lit[i].id.startsWith(prefix) || seen.has(lit[i].id)) continue;
      seen.set(lit[i].id, lit[i].t);
      last = Math.max(last, lit[i].t);
    }
    if (seen.size >= count) return { count: seen.size, last };
    if (performance.now() > deadline) return { count: seen.size, last: null };
    await new Promise((r) => setTimeout(r, 5));
  }
}

/** Resolves once `check()` holds, or after `timeoutMs` all the same. */
async function until(check, timeoutMs) {
  const deadline = performance.now() + timeoutMs;
  while (!check() && performance.now() < deadline) await new Promise((r) => setTimeout(r, 10));
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(0)} ms, min ${s[0].toFixed(0)}, max ${s.at(-1).toFixed(0)}`;
};

// --- the run

const hogs = [];
for (let i = 0; i < HOGS; i++) hogs.push(spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }));
const home = makeHome();
const opened = recordOpenedAddresses(home);
const program = await startProgram({ home, env: { KELVANE_CREDENTIALS: "memory" } });
let affinity = "";
try {
  affinity = execFileSync("taskset", ["-cp", String(process.pid)]).toString().trim().split(": ").at(-1);
} catch {}
console.log(`uptime: ${execFileSync("uptime").toString().trim()}`);
console.log(`program: ${process.env.KELVANE_BIN}; cpus ${affinity}; ${HOGS} busy loops beside it`);
try {
  const { ws, call, lit } = await connect(program.url);
  await call("activate_graph");
  const roundGraph = round(`${home.root}/missing.wav`);
  await call("update_multi_instance_graph", { multiGraph: { instances: [fanOut(FANOUT), roundGraph] } });
  await new Promise((r) => setTimeout(r, 500));

  const rates = [];
  for (let r = 0; r < ROUNDS; r++) {
    const from = lit.length;
    const t0 = performance.now();
    await call("trigger_mox_hotkey_in_graph", { hotkeyId: "hk-fan" });
    const done = await lastLit(lit, from, "a", FANOUT);
    if (done.last === null) {
      console.log(`fan-out ${r + 1}: only ${done.count} of ${FANOUT} actions ran; ${stops(program).at(-1) ?? ""}`);
      continue;
    }
    rates.push((FANOUT + 1) / ((done.last - t0) / 1000));
    await new Promise((res) => setTimeout(res, 300));
  }
  if (rates.length)
    console.log(`fan-out of ${FANOUT} plain actions: ${rates.map((x) => x.toFixed(0)).join(", ")} node runs/s (load ${load()})`);

  // Every node of the round lights once, but the delays (they answer Stop and go on by themselves).
  const expected = roundGraph.nodes.filter((n) => n.type !== "delay").length;
  const times = [];
  for (let r = 0; r < ROUNDS; r++) {
    const from = lit.length;
    const before = opened().length;
    const t0 = performance.now();
    await call("trigger_mox_hotkey_in_graph", { hotkeyId: "hk-round" });
    const done = await lastLit(lit, from, "g", expected);
    const urls = await until(() => opened().length - before >= 50, 5000).then(() => opened().length - before);
    if (done.last === null) {
      console.log(`round ${r + 1}: only ${done.count} of ${expected} actions ran; ${urls} URLs opened; load ${load()}; ${stops(program).at(-1) ?? ""}`);
    } else {
      times.push(done.last - t0);
      console.log(`round ${r + 1}: ${done.count} actions, the last ${(done.last - t0).toFixed(0)} ms after the event; ${urls} URLs opened; load ${load()}`);
    }
    await new Promise((res) => setTimeout(res, 1500));
  }
  const runs = roundGraph.nodes.length;
  if (times.length)
    console.log(`round of ${runs} nodes and ${roundGraph.edges.length} edges (${runs} node runs): ${stats(times)}, ${times.length} of ${ROUNDS} whole (load ${load()})`);
  ws.close();
} finally {
  for (const h of hogs) h.kill("SIGKILL");
  await program.stop();
  home.remove();
}
