// A stored window opacity in the real window, from the map on. There is no compositor on the test's
// display, so the screen shows the window's pixels as they are: each channel premultiplied by its
// opacity, which is what a composited desktop shows over black. The page at 20 % shows a fifth of its
// colour; drawn opaque, or over an opaque colour, it shows more.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, it } from "node:test";
import { oneFont, windowSkip } from "../display.mjs";
import { makeHome } from "../program.mjs";
import { until, withCleanups } from "../session.mjs";
import { focusControl, gearCentre, openList, openSettings, pickTheme } from "../settings_layout.mjs";
import { channels, near, picturesUntilFirstFrame, picturesUntilSettled, readRecord, startWindow, stepped, steps } from "../window_start.mjs";

const skip = windowSkip();

/** #rrggbb at `opacity` as the window holds it. */
const premultiplied = (hex, opacity) => `#${channels(hex).map((v) => Math.round(v * opacity).toString(16).padStart(2, "0")).join("")}`;

/** Sets the theme in the open settings menu, its focus on `at`; resolves once the page has recorded it. */
async function setTheme(screen, win, home, at, from, to) {
  await focusControl(win, at, "theme");
  await openList(screen, win);
  await pickTheme(screen, win, from, to);
  await until(() => readRecord(home)?.theme === to, `the page to record the ${to} theme`);
}

describe("the program's window at a stored opacity", { skip }, () => {
  it("shows 20 % from the map on, its first frame included, in the dark and the light theme", async () => {
    await withCleanups(async (later) => {
      const home = makeHome();
      later(() => home.remove());
      const fonts = oneFont(home.root);
      const gear = await gearCentre(later, fonts);
      const env = { FONTCONFIG_FILE: fonts };

      // A first start: 20 % and the dark theme, set in the settings menu as a user sets them.
      await withCleanups(async (again) => {
        const { screen, program, win } = await startWindow(again, home, env);
        await until(() => stepped(program, "page background cleared"), "the page's first frame", 60000);
        await win.activate();
        const at = await focusControl(win, await openSettings(win, gear), "opacity");
        await win.key("Home");
        await until(() => readRecord(home)?.opacity === 0.2, "the page to record its opacity");
        await setTheme(screen, win, home, at, "system", "dark");
      });

      // Each start shows the theme the last one left, then leaves the next.
      for (const [theme, next] of [["dark", "light"], ["light", null]]) {
        await withCleanups(async (again) => {
          const shown = premultiplied(readRecord(home)[theme], 0.2);
          const { screen, program, win } = await startWindow(again, home, env);
          const pictures = [...(await picturesUntilFirstFrame(program, win)), ...(await picturesUntilSettled(program, win))];
          for (const [i, p] of pictures.entries())
            assert.ok(near(p.hex, shown) && p.share > 0.5, `${theme}: picture ${i} of ${pictures.length} is ${JSON.stringify(p)}, not ${shown}; ${steps(program).join(", ")}`);
          if (!next) return;
          await win.activate();
          await setTheme(screen, win, home, await openSettings(win, gear), theme, next);
        });
      }
    });
  });
});
