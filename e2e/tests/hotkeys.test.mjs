import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { groupKeys, hotkeyButton } from "../hotkey_board.mjs";
import { address, connectTo, fileBrowser, skipWithoutProgram, waitState, withSetup } from "../session.mjs";

const skip = skipWithoutProgram;
const browser = fileBrowser();

const IDLE = { name: "Idle Calm", type: "ChangeIdleAnimation", description: "", file: "calm.motion3.json", hotkeyID: "hk-idle", keyCombination: [], onScreenButtonID: 3 };

const countdown = (page, hotkeyID) => hotkeyButton(page, hotkeyID).getByTestId("countdown");

describe("the Hotkeys tab", { skip }, () => {
  it("shows the model's hotkeys by type, triggers them, and follows expressions and animations", async () => {
    await withSetup({}, async ({ fake, program }) => {
      fake.hotkeys.push(IDLE);
      // The page runs on a clock the test can stop, so that a countdown cannot run out before it is seen.
      const context = await browser.newContext();
      await context.clock.install();
      const { page, ctx, problems } = await browser.openPage(program, context);
      await connectTo(page, address(fake));
      await waitState(page, "Connected");

      await hotkeyButton(page, "hk-wave").waitFor();
      assert.deepEqual(await groupKeys(page), ["ChangeIdleAnimation", "ToggleExpression", "TriggerAnimation"]);
      const title = (key) => page.locator(`[data-group="${key}"] [data-testid="hotkey-group-title"]`).textContent();
      assert.deepEqual(await Promise.all(["ChangeIdleAnimation", "ToggleExpression", "TriggerAnimation"].map(title)), ["Change Idle Animation", "Toggle Expression", "Trigger Animation"]);

      // A click triggers the hotkey; VTube Studio's echo asks for the expressions at once and once more a little later.
      const idleColour = await hotkeyButton(page, "hk-smile").evaluate((e) => getComputedStyle(e).backgroundColor);
      await hotkeyButton(page, "hk-smile").click();
      const [trigger] = await fake.waitForRequest("HotkeyTriggerRequest");
      assert.deepEqual(trigger.data, { hotkeyID: "hk-smile" });
      const afterTrigger = () => {
        const at = fake.frames.findIndex((f) => f.message === trigger);
        return fake.frames.slice(at).filter((f) => f.message?.messageType === "ExpressionStateRequest").map((f) => f.message);
      };
      const asked = await fake.waitFor(() => (afterTrigger().length >= 2 ? afterTrigger() : null), 10000, "two expression requests after the trigger");
      assert.ok(asked.every((r) => r.data.details === true));

      await page.locator('[data-hotkey-id="hk-smile"][data-state="active"]').waitFor();
      assert.notEqual(await hotkeyButton(page, "hk-smile").evaluate((e) => getComputedStyle(e).backgroundColor), idleColour);

      // An animation start shows its countdown until the animation's length has passed, on the page's
      // clock, which stands still while the test looks.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      assert.equal(fake.animationEvent({ name: "wave.motion3.json", length: 1.5 }), 1);
      await countdown(page, "hk-wave").waitFor();
      assert.match(await countdown(page, "hk-wave").textContent(), /^[01]\.\ds$/);
      await page.clock.runFor(1400);
      assert.equal(await countdown(page, "hk-wave").count(), 1);
      await page.clock.runFor(100);
      await countdown(page, "hk-wave").waitFor({ state: "detached", timeout: 10000 });
      await page.clock.resume();

      // The idle animation marks its own button.
      fake.animationEvent({ name: "calm.motion3.json", length: 4, idle: true });
      await page.locator('[data-hotkey-id="hk-idle"][data-state="active"]').waitFor();

      // A tab switch ends a countdown that is still running.
      fake.animationEvent({ name: "wave.motion3.json", length: 120 });
      await countdown(page, "hk-wave").waitFor();
      await page.getByRole("tab", { name: "Positions" }).click();
      await page.getByRole("tab", { name: "Hotkeys" }).click();
      await hotkeyButton(page, "hk-wave").waitFor();
      assert.equal(await hotkeyButton(page, "hk-wave").getAttribute("data-state"), "idle");
      assert.equal(await countdown(page, "hk-wave").count(), 0);
      assert.deepEqual(problems, []);
      await ctx.close();
    });
  });
});
