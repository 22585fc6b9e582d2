// The page's form controls in the real window, where WebKitGTK draws them itself rather than the
// page's style sheet: readable in the light and the dark theme. An open select shows its list in a
// pop-up of GTK's, a window of its own on the screen, just below the select's face.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { oneFont, windowSkip } from "../display.mjs";
import { makeHome } from "../program.mjs";
import { until, withCleanups } from "../session.mjs";
import { focusControl, gearCentre, openList, openSettings, pickTheme } from "../settings_layout.mjs";
import { readRecord, startWindow, stepped } from "../window_start.mjs";

const skip = windowSkip();

/** The relative luminance of sRGB channels 0 to 255. */
function luminance(rgb) {
  const [r, g, b] = rgb.map((v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/**
 * How well text reads in raw RGB pixels: the contrast ratio of their most frequent colour (the
 * ground) against the pixel farthest from it (the core of a letter), 1 to 21.
 */
function textContrast(rgb) {
  const counts = new Map();
  for (let i = 0; i + 2 < rgb.length; i += 3) counts.set(rgb.readUIntBE(i, 3), (counts.get(rgb.readUIntBE(i, 3)) ?? 0) + 1);
  const ground = [...counts].sort((a, b) => b[1] - a[1])[0][0];
  const l = luminance([ground >> 16, (ground >> 8) & 255, ground & 255]);
  const ratio = (m) => (Math.max(l, m) + 0.05) / (Math.min(l, m) + 0.05);
  let best = 1;
  for (const c of counts.keys()) best = Math.max(best, ratio(luminance([c >> 16, (c >> 8) & 255, c & 255])));
  return best;
}

// Normal text, as the web's accessibility guidelines count it.
const READABLE = 4.5;

describe("the program's window's form controls", { skip }, () => {
  it("shows an open select readable in the light and the dark theme, its face and its list", async () => {
    await withCleanups(async (later) => {
      const home = makeHome();
      later(() => home.remove());
      const fonts = oneFont(home.root);
      const gear = await gearCentre(later, fonts);
      const { screen, program, win } = await startWindow(later, home, { FONTCONFIG_FILE: fonts });
      await until(() => stepped(program, "page background cleared"), "the page's first frame", 60000);
      await win.activate();
      await focusControl(win, await openSettings(win, gear), "theme");

      // The desktop is light: "System" is the light theme.
      for (const [theme, choice, next] of [["light", "system", "dark"], ["dark", "dark", null]]) {
        const list = await openList(screen, win);
        // The face's text, left of its arrow, and the list's rows.
        const face = await screen.grab({ x: list.x + 4, y: list.y - 24, width: Math.round(list.width / 2), height: 16 });
        const rows = await screen.grab({ x: list.x + 2, y: list.y + 2, width: list.width - 4, height: list.height - 4 });
        assert.ok(textContrast(face) >= READABLE, `${theme}: the select's face above its list at ${JSON.stringify(list)} reads at ${textContrast(face).toFixed(2)}:1`);
        assert.ok(textContrast(rows) >= READABLE, `${theme}: the select's list at ${JSON.stringify(list)} reads at ${textContrast(rows).toFixed(2)}:1`);
        if (!next) {
          await win.key("Escape");
          await until(async () => !(await screen.popup()), "the select's list to close");
          break;
        }
        const before = await win.settled();
        await pickTheme(screen, win, choice, next);
        await until(() => readRecord(home)?.theme === next, `the page to record the ${next} theme`);
        await win.changedFrom(before);
      }
    });
  });
});
