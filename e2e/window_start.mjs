// The real window from its start, on a display of the test's own with a window manager and no
// compositor: the program started with its start-up trace, its steps, and what it shows meanwhile.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { startDisplay } from "./display.mjs";
import { startProgram } from "./program.mjs";
import { until } from "./session.mjs";

const IDENTIFIER = "com.harrowgate.kelvane";

/** The most frequent colour of raw RGB pixels, as #rrggbb, and its share of them. */
export function mainColour(rgb) {
  const counts = new Map();
  for (let i = 0; i + 2 < rgb.length; i += 3) {
    const c = rgb.readUIntBE(i, 3);
    counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  const [colour, n] = [...counts].sort((a, b) => b[1] - a[1])[0];
  return { hex: `#${colour.toString(16).padStart(6, "0")}`, share: n / (rgb.length / 3) };
}

export const channels = (hex) => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
/** Two colours within rounding of each other. */
export const near = (a, b) => channels(a).every((v, i) => Math.abs(v - channels(b)[i]) <= 2);

/** The program's start-up steps so far, from its trace on stderr. */
export const steps = (program) => [...program.output().stderr.matchAll(/^\[Startup\] [\d.]+ (.*)$/gm)].map((m) => m[1]);
export const stepped = (program, step) => steps(program).includes(step);

export const recordPath = (home) => join(home.root, "data", IDENTIFIER, "window-background.json");
/** The page's background record in `home`, or null while it is missing or half written. */
export function readRecord(home) {
  try {
    return JSON.parse(readFileSync(recordPath(home), "utf8"));
  } catch {
    return null;
  }
}

/** Starts the program's window on a display of its own; `env` is added to the program's environment. */
export async function startWindow(later, home, env = {}) {
  const screen = await startDisplay();
  later(() => screen.stop());
  const program = await startProgram({ home, env: { KELVANE_CREDENTIALS: "memory", KELVANE_STARTUP_TRACE: "1", DISPLAY: screen.display, ...env }, window: true });
  later(() => program.stop());
  const win = await screen.findWindow("Kelvane");
  return { screen, program, win };
}

/**
 * Grabs the window from the moment it maps until the program has cleared the page's background,
 * then once more; each picture notes whether the page's script had reported running once it was taken.
 */
export async function picturesUntilFirstFrame(program, win) {
  const pictures = [];
  for (;;) {
    const cleared = stepped(program, "page background cleared");
    const picture = mainColour(await win.grab());
    pictures.push({ ...picture, scripted: stepped(program, "page: script running") });
    if (cleared) return pictures;
    if (pictures.length > 2000) throw new Error(`the page never painted: ${steps(program).join(", ")}`);
  }
}

/**
 * Grabs the window on from the page's first frame until its first screen is painted as it stays: no
 * return of the composed layers pending, and the window standing still.
 */
export async function picturesUntilSettled(program, win) {
  const pictures = [];
  let last = null;
  let same = 0;
  await until(async () => {
    const grab = await win.grab();
    pictures.push(mainColour(grab));
    same = last !== null && grab.equals(last) ? same + 1 : 0;
    last = grab;
    return same >= 2 && (stepped(program, "composed layers back") || stepped(program, "composed layers kept: the page is translucent"));
  }, "the first screen to stand still", 30000);
  return pictures;
}
