// A display of the test's own (Xvfb with openbox managing it) and what a test does there through
// the X tools: find the program's window, read its state, grab its pixels, point, click and type.
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { delimiter, join } from "node:path";
import { promisify } from "node:util";
import { realBackEnd } from "./program.mjs";
import { until } from "./session.mjs";

const run = promisify(execFile);

const TOOLS = ["Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import"];

/** The first X tool that is not installed, or null. */
export function missingTool() {
  const dirs = (process.env.PATH ?? "").split(delimiter);
  return TOOLS.find((tool) => !dirs.some((d) => existsSync(join(d, tool)))) ?? null;
}

export const DEJAVU = "/usr/share/fonts/truetype/dejavu";

/**
 * A fontconfig setup under `root` that knows DejaVu Sans only: every family the page names falls back
 * to it, so that the page lays out alike in Chromium and in the window. Returns the file's path.
 */
export function oneFont(root) {
  const dir = join(root, "fonts");
  mkdirSync(dir);
  for (const f of ["DejaVuSans.ttf", "DejaVuSans-Bold.ttf"]) symlinkSync(join(DEJAVU, f), join(dir, f));
  const file = join(root, "fonts.conf");
  writeFileSync(file, `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>${dir}</dir><cachedir>${join(root, "cache", "fontconfig")}</cachedir></fontconfig>
`);
  return file;
}

const THUMBNAIL = ["-resize", "48x32!", "-depth", "8", "rgb:-"];

/** The coarse picture of an image file, as `thumbnail()` makes it of a window. */
export const thumbnailOf = (path) => run("convert", [path, ...THUMBNAIL], { encoding: "buffer" }).then((r) => r.stdout);

/** How far apart two coarse pictures are: the mean difference of their channels, 0 to 255. */
export function difference(a, b) {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
}

const ended = (child) => new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.on("exit", resolve)));

/** Starts Xvfb on a free display and openbox on it; resolves once the window manager runs. */
/** Why a test of the real window cannot run here, or false: it needs the built program, the X tools and DejaVu Sans. */
export function windowSkip() {
  if (!realBackEnd()) return "needs the built program (KELVANE_BIN)";
  if (missingTool()) return `needs ${missingTool()}`;
  if (!existsSync(join(DEJAVU, "DejaVuSans.ttf"))) return "needs DejaVu Sans";
  return false;
}

/** The most frequent colour of raw RGB pixels and how many colours there are. */
export function colours(rgb) {
  const counts = new Map();
  for (let i = 0; i + 2 < rgb.length; i += 3) {
    const c = rgb.readUIntBE(i, 3);
    counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  const [main] = [...counts].sort((a, b) => b[1] - a[1])[0];
  return { main, count: counts.size };
}

export async function startDisplay({ width = 1600, height = 1000 } = {}) {
  // Xvfb picks the display itself and names it on fd 3. Without -noreset the server starts over each
  // time its last client leaves: the check below is often the first, and a window manager connecting
  // while the server started over was hung up on.
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-noreset", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(text.trim());
    });
    xvfb.on("exit", (code) => reject(new Error(`Xvfb ended (${code}) before naming its display`)));
  });
  const env = { ...process.env, DISPLAY: `:${number}` };
  // openbox says why it cannot start on standard output.
  const wm = spawn("openbox", [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let wmSaid = "";
  wm.stdout.on("data", (d) => (wmSaid += d));
  wm.stderr.on("data", (d) => (wmSaid += d));
  const stop = async () => {
    wm.kill();
    xvfb.kill();
    await Promise.all([ended(wm), ended(xvfb)]);
  };
  const x = (tool, ...args) => run(tool, args, { env, encoding: "buffer", maxBuffer: 64 << 20 }).then((r) => r.stdout);
  const text = async (tool, ...args) => (await x(tool, ...args)).toString();
  // openbox runs once it has claimed the screen.
  try {
    await until(async () => (await text("xprop", "-root", "_NET_SUPPORTING_WM_CHECK").catch(() => "")).includes("window id"), "openbox");
  } catch (e) {
    await stop();
    throw new Error(`${e.message} on :${number} (openbox ${wm.exitCode === null ? "running" : `ended with ${wm.exitCode}`}): ${wmSaid}`);
  }
  return {
    display: env.DISPLAY,
    width,
    height,
    /** The managed, visible top-level window of this title (a tooltip is never managed). */
    async findWindow(title) {
      const id = await until(async () => {
        const ids = (await text("xdotool", "search", "--onlyvisible", "--name", `^${title}$`).catch(() => "")).split(/\s+/).filter(Boolean);
        for (const id of ids) if ((await text("xprop", "-id", id, "WM_STATE").catch(() => "")).includes("window state")) return id;
        return null;
      }, `a window named ${title}`, 30000);
      return new XWindow(id, x, text);
    },
    /** Raw RGB pixels of a part of the screen, whichever window shows there. */
    grab({ x: left, y: top, width: w, height: h }) {
      return x("import", "-window", "root", "-crop", `${w}x${h}+${left}+${top}`, "-depth", "8", "rgb:-");
    },
    /** Where an open pop-up (a menu, the list of a select) lies on the screen, or null: GTK shows them as override-redirect windows. */
    async popup() {
      const tree = await text("xwininfo", "-root", "-children");
      for (const [, id, w, h, left, top] of tree.matchAll(/^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)$/gm)) {
        if (Number(w) < 16 || Number(h) < 16) continue;
        const info = await text("xwininfo", "-id", id).catch(() => "");
        if (/Map State: IsViewable/.test(info) && /Override Redirect State: yes/.test(info))
          return { x: Number(left), y: Number(top), width: Number(w), height: Number(h) };
      }
      return null;
    },
    stop,
  };
}

class XWindow {
  constructor(id, x, text) {
    this.id = id;
    this.x = x;
    this.text = text;
  }

  /** Position and size on the screen. */
  async geometry() {
    const out = await this.text("xdotool", "getwindowgeometry", "--shell", this.id);
    const get = (k) => Number(new RegExp(`^${k}=(\\d+)`, "m").exec(out)[1]);
    return { x: get("X"), y: get("Y"), width: get("WIDTH"), height: get("HEIGHT") };
  }

  /** The window manager's view: the _NET_WM_STATE atoms and the ICCCM state ("Normal", "Iconic"). */
  async state() {
    const out = await this.text("xprop", "-id", this.id, "_NET_WM_STATE", "WM_STATE");
    const net = /_NET_WM_STATE\(ATOM\) = (.*)$/m.exec(out)?.[1] ?? "";
    return { net: net.split(/,\s*/).filter(Boolean).map((a) => a.replace(/^_NET_WM_STATE_/, "")), wm: /window state: (\w+)/.exec(out)?.[1] ?? "" };
  }

  /** Raw RGB pixels of the window or of a part of it. */
  grab({ x = 0, y = 0, width, height } = {}) {
    const crop = width ? ["-crop", `${width}x${height}+${x}+${y}`] : [];
    return this.x("import", "-window", this.id, ...crop, "-depth", "8", "rgb:-");
  }

  /** The window shrunk to a coarse picture, for comparing its state with the same page elsewhere. */
  thumbnail() {
    return this.x("import", "-window", this.id, ...THUMBNAIL);
  }

  save(path) {
    return this.x("import", "-window", this.id, path);
  }

  /** Resolves with the picture once it has stopped changing: three equal grabs in a row. */
  async settled() {
    let last = null;
    let same = 0;
    await until(async () => {
      const now = await this.grab();
      same = last !== null && now.equals(last) ? same + 1 : 0;
      last = now;
      return same >= 2;
    }, "the window to stand still");
    return last;
  }

  /** Resolves once the picture differs from `before` and has stopped changing again. */
  async changedFrom(before) {
    await until(async () => !(await this.grab()).equals(before), "the window to change");
    return this.settled();
  }

  point(x, y) {
    return this.x("xdotool", "mousemove", "--window", this.id, String(x), String(y));
  }

  click(x, y) {
    return this.x("xdotool", "mousemove", "--window", this.id, String(x), String(y), "click", "1");
  }

  /** Keys to the focused window, as xdotool names them ("ctrl+a"). */
  key(...keys) {
    return this.x("xdotool", "key", ...keys);
  }

  type(text) {
    return this.x("xdotool", "type", "--delay", "20", text);
  }

  /** Presses at (x, y) and moves by steps until the window follows, then lets go; resolves with the new position. */
  async drag(x, y, from) {
    await this.x("xdotool", "mousemove", "--window", this.id, String(x), String(y), "mousedown", "1");
    try {
      return await until(async () => {
        await this.x("xdotool", "mousemove_relative", "--", "8", "5");
        const now = await this.geometry();
        return now.x !== from.x || now.y !== from.y ? now : null;
      }, "the window to follow the pointer");
    } finally {
      await this.x("xdotool", "mouseup", "1");
    }
  }

  async focused() {
    return (await this.text("xdotool", "getactivewindow").catch(() => "")).trim() === this.id;
  }

  /** Asks the window manager to bring the window back, as a taskbar would. */
  activate() {
    return this.x("xdotool", "windowactivate", this.id);
  }
}
