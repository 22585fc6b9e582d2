// The real window: WebKitGTK on a display of the test's own, with a window manager. The page is
// driven through X as a user would; where its elements lie is measured on the same page in Chromium
// (a loopback instance at the window's size), step by step, so both pages go through the same states.
// Both render with one font family only, so that their text, and with it their layout, is the same.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { colours, difference, oneFont, startDisplay, thumbnailOf, windowSkip } from "../display.mjs";
import { makeHome, startProgram } from "../program.mjs";
import { launch } from "../browser.mjs";
import { address, openProgramPage, until, waitState, withCleanups } from "../session.mjs";
import { startFakeVTubeStudio } from "../../tests/fakes/vts/fake_vts.mjs";

const skip = windowSkip();
const SHOT = new URL("../test-results/window.png", import.meta.url).pathname;
const CHROMIUM_SHOT = new URL("../test-results/chromium-step.png", import.meta.url).pathname;
const BAR = 28; // the title bar's height; its buttons are squares of that size at the right end
const CLOSE = BAR / 2;
const MAXIMIZE = CLOSE + BAR;
const MINIMIZE = CLOSE + 2 * BAR;

/** One active post-processing effect, so that a preset of it can be saved. */
const effects = () => [
  {
    internalID: "bloom", enumID: "Bloom", explanation: "Bloom", effectIsActive: true, effectIsRestricted: false,
    configEntries: [{
      internalID: "bloom-strength", enumID: "Bloom_Strength", explanation: "Effect on/off", type: "Float", activationConfig: true,
      floatValue: 1, floatMin: 0, floatMax: 1, floatDefault: 0, intValue: 0, intMin: 0, intMax: 0, intDefault: 0,
      colorValue: "", colorDefault: "", colorHasAlpha: false, boolValue: false, boolDefault: false,
      stringValue: "", stringDefault: "", sceneItemValue: "", sceneItemDefault: "",
    }],
  },
];



async function waitExit(program) {
  let timer;
  const late = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error("the program is still running after its close button")), 15000)));
  try {
    return await Promise.race([program.exited, late]);
  } finally {
    clearTimeout(timer);
  }
}

describe("the program's window", { skip }, () => {
  it("renders its page, downloads into the download folder, and its title bar moves, maximises, restores, minimises and closes it", async () => {
    await withCleanups(async (later) => {
      const screen = await startDisplay();
      later(() => screen.stop());
      const fakes = await Promise.all([startFakeVTubeStudio(), startFakeVTubeStudio()]);
      later(() => Promise.all(fakes.map((f) => f.stop())));
      const [fakeChromium, fakeWindow] = fakes;
      fakeChromium.postProcessing.effects = effects();
      fakeWindow.postProcessing.effects = effects();
      const env = { KELVANE_CREDENTIALS: "memory" };
      const home = makeHome();
      later(() => home.remove());
      // A steady caret, so that a focused field does not keep the picture changing.
      mkdirSync(join(home.root, "config", "gtk-3.0"));
      writeFileSync(join(home.root, "config", "gtk-3.0", "settings.ini"), "[Settings]\ngtk-cursor-blink=false\n");
      const fonts = oneFont(home.root);
      const measure = await startProgram({ env });
      later(() => measure.stop());
      // Stopped once the close button has ended it, this only reads how it ended.
      const program = await startProgram({ home, env: { ...env, DISPLAY: screen.display, FONTCONFIG_FILE: fonts }, window: true });
      later(() => program.stop());
      const browser = await launch({ env: { FONTCONFIG_FILE: fonts } });
      later(() => browser.close());

      const win = await screen.findWindow("Kelvane");
      const start = await win.geometry();
      assert.deepEqual([start.width, start.height], [1200, 800]);
      await win.activate();
      await until(() => win.focused(), "the window to have the focus");

      // Rendered: the title bar carries its icon and title on a colour of its own, unlike the page below it.
      await until(async () => {
        const bar = colours(await win.grab({ width: start.width, height: BAR }));
        const body = colours(await win.grab({ y: 400, width: start.width, height: 300 }));
        return bar.count > 8 && bar.main !== body.main;
      }, "the page to render in the window", 30000);

      const ctx = await browser.newContext({ viewport: { width: start.width, height: start.height }, acceptDownloads: true });
      const { page, problems } = await openProgramPage(browser, measure, ctx);

      /**
       * Does `act` on the Chromium page and the same on the window: a click at the element's centre,
       * measured once Chromium has it standing still, then `then` (typing, say). `changes`: the window
       * must show the step before the next one.
       */
      const step = async (locator, { act = (l) => l.click(), then = async () => {}, changes = true } = {}) => {
        await locator.click({ trial: true });
        const box = await locator.boundingBox();
        await act(locator);
        const [x, y] = [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
        await win.point(x, y);
        let before = await win.settled();
        await win.click(x, y);
        if (changes) {
          before = await win.changedFrom(before);
          await sameAsChromium();
        }
        await then(before);
      };
      // A picture that stands still can still be a frame in the middle of a slow animation on a busy
      // machine: the window must also show, coarsely, what Chromium shows at the end of the step.
      const sameAsChromium = async () => {
        await page.screenshot({ path: CHROMIUM_SHOT, animations: "disabled" });
        const wanted = await thumbnailOf(CHROMIUM_SHOT);
        // The same state differs by about 2 at most (text sits a little higher in WebKit); an open sheet against a closed one, by about 90.
        await until(async () => difference(await win.thumbnail(), wanted) < 12, "the window to show what Chromium shows");
      };
      const typeInto = (locator, text, windowText) =>
        // The key presses follow the click through X in order; the text is what shows.
        step(locator, {
          act: (l) => l.fill(text),
          changes: false,
          then: async (before) => {
            await win.key("ctrl+a");
            await win.type(windowText);
            await win.changedFrom(before);
            await sameAsChromium();
          },
        });

      // Both pages connect to a fake VTube Studio of their own through the header's controls.
      await page.getByTestId("title-bar").waitFor();
      await step(page.getByRole("button", { name: /^(Port|IP): / }));
      await step(page.getByRole("switch", { name: "Use custom URL" }));
      await typeInto(page.getByPlaceholder("192.168.1.100:8001 or localhost:8001"), address(fakeChromium), address(fakeWindow));
      await step(page.getByRole("switch", { name: "VTube Studio" }));
      await waitState(page, "Connected");
      await fakeWindow.waitForRequest("AuthenticationRequest", 1, 15000);

      // A preset of the active effect, exported: Chromium's download is what the window must save.
      await step(page.getByRole("tab", { name: "Effects" }));
      await page.locator('[data-effect="Bloom"]').waitFor();
      await fakeWindow.waitForRequest("PostProcessingListRequest", 1, 15000);
      await step(page.getByRole("button", { name: "Effect Presets" }));
      const sheet = page.getByRole("dialog");
      await sheet.getByText("1 active effect(s)").waitFor();
      await typeInto(sheet.getByPlaceholder("Enter preset name..."), "Warm", "Warm");
      await step(sheet.getByRole("button", { name: "Save" }));
      await step(sheet.getByRole("button", { name: "Edit presets" }));
      let download;
      await step(sheet.getByRole("button", { name: "Export" }), {
        act: async (l) => ([download] = await Promise.all([page.waitForEvent("download"), l.click()])),
        changes: false,
      });
      const expected = readFileSync(await download.path(), "utf8");
      const saved = join(home.root, "home", "Downloads", "Warm.effects.json");
      const text = await until(() => {
        try {
          const t = readFileSync(saved, "utf8");
          return t.length === expected.length ? t : null;
        } catch {
          return null;
        }
      }, `the download at ${saved}`);
      assert.equal(text, expected);
      assert.match(program.output().stdout, /^\[Shell\] Saving a download to .*\/Downloads\/Warm\.effects\.json$/m);
      assert.deepEqual(problems, []);

      // The picture kept for a look: the sheet over the page, its title bar still drawn under the shade.
      mkdirSync(join(SHOT, ".."), { recursive: true });
      const picture = await win.settled();
      await win.save(SHOT);
      assert.ok(colours(picture.subarray(0, start.width * BAR * 3)).count > 8, "the title bar is one flat colour");

      // The drag region moves the window with the pointer.
      await win.key("Escape");
      await win.changedFrom(picture);
      const moved = await win.drag(20, BAR / 2, start);
      assert.ok(moved.x > start.x && moved.y > start.y, JSON.stringify({ start, moved }));

      // Maximise, then restore from where the button is on the maximised window.
      await win.click(start.width - MAXIMIZE, BAR / 2);
      const big = await until(async () => {
        const [s, g] = [await win.state(), await win.geometry()];
        return s.net.includes("MAXIMIZED_VERT") && s.net.includes("MAXIMIZED_HORZ") && g.width === screen.width ? g : null;
      }, "the window to be maximised");
      assert.equal(big.height, screen.height);
      await win.settled();
      await win.click(big.width - MAXIMIZE, BAR / 2);
      await until(async () => {
        const [s, g] = [await win.state(), await win.geometry()];
        return !s.net.some((a) => a.startsWith("MAXIMIZED")) && g.width === start.width && g.height === start.height;
      }, "the window to be restored");

      await win.settled();
      await win.click(start.width - MINIMIZE, BAR / 2);
      await until(async () => {
        const s = await win.state();
        return s.net.includes("HIDDEN") && s.wm === "Iconic";
      }, "the window to be minimised");
      await win.activate();
      await until(async () => (await win.state()).wm === "Normal", "the window to come back");

      await win.settled();
      await win.click(start.width - CLOSE, BAR / 2);
      assert.deepEqual(await waitExit(program), { code: 0, signal: null });
    });
  });
});
