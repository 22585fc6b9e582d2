// The real window in its first seconds, on a display of the test's own with a window manager and no
// compositor: what it shows before the page's first frame, and a dialog opened while the page's first
// screen is still painted without composed layers.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { missingTool } from "../display.mjs";
import { makeHome, realBackEnd, startProgram } from "../program.mjs";
import { launch } from "../browser.mjs";
import { openProgramPage, until, withCleanups } from "../session.mjs";
import { mainColour, near, picturesUntilFirstFrame, recordPath, startWindow, stepped } from "../window_start.mjs";

const skip = !realBackEnd() ? "needs the built program (KELVANE_BIN)" : missingTool() ? `needs ${missingTool()}` : false;
const BAR = 28;

/** How sharp a strip of raw RGB pixels is: the summed differences of neighbouring pixels. */
function edges(rgb, width) {
  let sum = 0;
  for (let i = 0; i + 5 < rgb.length; i += 3) if ((i / 3) % width !== width - 1) for (let k = 0; k < 3; k++) sum += Math.abs(rgb[i + k] - rgb[i + 3 + k]);
  return sum;
}

describe("the program's window in its first seconds", { skip }, () => {
  it("shows the page's background from the moment it maps, the stored one on the next start", async () => {
    const home = makeHome();
    try {
      // A first start: the default theme, which the page paints and then records.
      await withCleanups(async (later) => {
        const { program, win } = await startWindow(later, home);
        const before = await picturesUntilFirstFrame(program, win);
        const record = await until(() => {
          try {
            return JSON.parse(readFileSync(recordPath(home), "utf8"));
          } catch {
            return null;
          }
        }, "the page to record its background").catch((e) => {
          const { stdout, stderr } = program.output();
          throw new Error(`${e.message}\n${stdout.slice(-3000)}\n${stderr.slice(-3000)}`);
        });
        assert.deepEqual(record, { theme: "system", light: "#fdf1f8", dark: "#171717", opacity: 1 });
        // Never black (the empty view) nor anything else: the window's colour is the page's.
        for (const p of before) assert.ok(near(p.hex, record.light) && p.share > 0.5, `${JSON.stringify(p)} before the first frame`);
        const painted = mainColour(await win.grab({ y: BAR, width: 1200, height: 800 - BAR }));
        assert.ok(near(painted.hex, record.light) && painted.share > 0.5, JSON.stringify(painted));
      });

      // The record says dark; the page itself still paints its light theme. Before the page's script
      // runs the window shows the record's colour, and after it nothing but that or the page's own.
      writeFileSync(recordPath(home), JSON.stringify({ theme: "dark", light: "#fdf1f8", dark: "#203040", opacity: 1 }));
      await withCleanups(async (later) => {
        const { program, win } = await startWindow(later, home);
        const before = await picturesUntilFirstFrame(program, win);
        const early = before.filter((p) => !p.scripted);
        // The first grab follows the map at once, while the program is still starting its page.
        assert.ok(early.length > 0, `every picture was taken after the page's script ran: ${JSON.stringify(before)}`);
        for (const p of early) assert.ok(p.hex === "#203040" && p.share > 0.5, `${JSON.stringify(p)} before the page's script`);
        for (const p of before) assert.ok((p.hex === "#203040" || near(p.hex, "#fdf1f8")) && p.share > 0.5, `${JSON.stringify(p)} before the first frame`);
      });
    } finally {
      home.remove();
    }
  });

  it("draws a dialog opened before the composed layers came back blurred from its first frame", async (t) => {
    await withCleanups(async (later) => {
      const home = makeHome();
      later(() => home.remove());
      // A steady caret, so that a focused field does not keep the picture changing.
      mkdirSync(join(home.root, "config", "gtk-3.0"), { recursive: true });
      writeFileSync(join(home.root, "config", "gtk-3.0", "settings.ini"), "[Settings]\ngtk-cursor-blink=false\n");
      // Where the model avatar lies, measured on the same page in Chromium at the window's size.
      const measure = await startProgram({ env: { KELVANE_CREDENTIALS: "memory" } });
      later(() => measure.stop());
      const browser = await launch();
      later(() => browser.close());
      const ctx = await browser.newContext({ viewport: { width: 1200, height: 800 } });
      const { page } = await openProgramPage(browser, measure, ctx);
      const avatar = page.getByRole("button", { name: "Select MOX Folder" });
      await avatar.click({ trial: true });
      const box = await avatar.boundingBox();
      const [x, y] = [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];

      const { program, win } = await startWindow(later, home);
      await win.activate();
      // The click comes as soon as the page shows, while its first screen is painted without layers.
      await until(() => stepped(program, "page background cleared"), "the page's first frame", 60000);
      const closed = await win.grab();
      if (stepped(program, "composed layers back")) t.diagnostic("the composed layers were back before the click");
      await win.click(x, y);
      // Every picture until the overlay is shown and stands still.
      const shown = [];
      await until(async () => {
        const now = await win.grab();
        const last = shown.at(-1);
        shown.push(now);
        return shown.length >= 3 && mainColour(now).hex !== mainColour(closed).hex && now.equals(last) && last.equals(shown.at(-3));
      }, "the dialog to stand still", 60000);
      const open = shown.at(-1);
      // The title bar, under the overlay: blurred in every picture with the overlay fully shown, so
      // from the dialog's first frame on (the pictures of its fade-in have other colours).
      const strip = (rgb) => rgb.subarray(0, 1200 * BAR * 3);
      const sharp = edges(strip(closed), 1200);
      for (const [i, p] of shown.entries()) {
        if (mainColour(p).hex !== mainColour(open).hex) continue;
        const e = edges(strip(p), 1200);
        assert.ok(e < 0.35 * sharp, `picture ${i} of ${shown.length} after the click is not blurred: ${e} against ${sharp} without the dialog`);
      }
      // Nothing changes by itself while the dialog is open, the layers' return included.
      await until(() => stepped(program, "composed layers back"), "the composed layers");
      assert.ok((await win.settled()).equals(open), "the dialog changed while it was open");
      await win.key("Escape");
      await win.changedFrom(open);
    });
  });
});
