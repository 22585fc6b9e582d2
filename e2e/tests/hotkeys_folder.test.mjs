import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { makeHome } from "../program.mjs";
import { groupKeys, writeModelFolder } from "../hotkey_board.mjs";
import { fileBrowser, openConnectedWithModelFolder, skipWithoutProgram, storage, waitState, withSetup } from "../session.mjs";

const skip = skipWithoutProgram;
const browser = fileBrowser();

const hotkey = (HotkeyID, Name, Action, File, Folder) => ({
  HotkeyID,
  Name,
  Action,
  File,
  Folder,
  IsActive: true,
  Triggers: { Trigger1: "LeftControl", Trigger2: "N1", Trigger3: "", ScreenButton: -1 },
});

function modelFolder(home) {
  return writeModelFolder(home, {
    Name: "Fake Model",
    ModelID: "fake-model-1",
    FileReferences: { Icon: "icon.png" },
    Hotkeys: [
      hotkey("hk-wave", "Wave", "TriggerAnimation", "wave.motion3.json", "Poses"),
      hotkey("hk-smile", "Smile", "ToggleExpression", "smile.exp3.json", "Emotes"),
      hotkey("hk-plain", "Plain", "TriggerAnimation", "plain.motion3.json", ""),
      { ...hotkey("hk-off", "Off", "TriggerAnimation", "off.motion3.json", "Hidden"), IsActive: false },
    ],
  });
}


describe("the Hotkeys tab's folder grouping", { skip }, () => {
  it("groups the model file's hotkeys by folder and keeps that grouping across a reload", async () => {
    const home = makeHome();
    try {
      const folder = modelFolder(home);
      await withSetup({ home }, async ({ fake, program }) => {
        const { page, problems, ctx } = await openConnectedWithModelFolder(browser, program, fake, folder);
        await page.getByTestId("hotkey-group").first().waitFor();

        await page.getByRole("combobox", { name: "Group By:" }).click();
        await page.getByRole("option", { name: "Folder" }).click();
        await page.locator('[data-testid="hotkey-group"][data-group="Uncategorized"]').waitFor();
        assert.deepEqual(await groupKeys(page), ["Emotes", "Poses", "Uncategorized"]);
        assert.equal((await storage(page))["hotkeys-grouping-mode"], "folder");
        assert.equal(await page.locator('[data-hotkey-id="hk-wave"] [data-testid="trigger-keys"]').textContent(), "LeftControl + N1");

        await page.reload();
        await waitState(page, "Connected");
        await page.locator('[data-testid="hotkey-group"][data-group="Uncategorized"]').waitFor();
        assert.deepEqual(await groupKeys(page), ["Emotes", "Poses", "Uncategorized"]);
        assert.equal(await page.getByRole("combobox", { name: "Group By:" }).textContent(), "Folder");

        await page.locator('[data-hotkey-id="hk-plain"]').click();
        const triggers = await fake.waitForRequest("HotkeyTriggerRequest");
        assert.deepEqual(triggers.at(-1).data, { hotkeyID: "hk-plain" });
        assert.deepEqual(problems, []);
        await ctx.close();
      });
    } finally {
      home.remove();
    }
  });
});
