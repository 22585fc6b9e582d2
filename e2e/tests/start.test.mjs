// The program as it starts for a streamer: whichever build KELVANE_BIN names (scripts/test runs this
// file against the shipped, optimised one as well), its window maps and paints the page, its
// loopback door answers a command, and SIGTERM ends both doors with status 0.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { launch } from "../browser.mjs";
import { colours, missingTool, startDisplay } from "../display.mjs";
import { realBackEnd, startProgram } from "../program.mjs";
import { bridge, openProgramPage, until, withCleanups } from "../session.mjs";

const skip = !realBackEnd() ? "needs the built program (KELVANE_BIN)" : missingTool() ? `needs ${missingTool()}` : false;
const BAR = 28; // the title bar's height

describe("the program starts", { skip }, () => {
  it("maps its window and paints the page, answers a command through the loopback door, and ends with 0 on SIGTERM", async () => {
    await withCleanups(async (later) => {
      const screen = await startDisplay();
      later(() => screen.stop());
      const env = { KELVANE_CREDENTIALS: "memory" };
      const program = await startProgram({ env: { ...env, DISPLAY: screen.display }, window: true });
      later(() => program.stop());
      const win = await screen.findWindow("Kelvane");
      const { width } = await win.geometry();
      // Painted: the title bar carries its icon and title on a colour of its own, unlike the page below it.
      await until(async () => {
        const bar = colours(await win.grab({ width, height: BAR }));
        const body = colours(await win.grab({ y: 400, width, height: 300 }));
        return bar.count > 8 && bar.main !== body.main;
      }, "the page to paint in the window", 30000);

      const door = await startProgram({ env });
      later(() => door.stop());
      const browser = await launch();
      later(() => browser.close());
      const { page } = await openProgramPage(browser, door);
      assert.deepEqual(await bridge(page, "get_platform"), { ok: true, v: "linux" });
      // Each ends on SIGTERM; stop() fails unless the status is 0.
      await door.stop();
      await program.stop();
    });
  });
});
