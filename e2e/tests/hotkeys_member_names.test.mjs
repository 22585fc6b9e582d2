import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { makeHome } from "../program.mjs";
import { groupKeys, hotkeyButton, writeModelFolder } from "../hotkey_board.mjs";
import { fileBrowser, openConnectedWithModelFolder, skipWithoutProgram, waitState, withSetup } from "../session.mjs";

const skip = skipWithoutProgram;
const browser = fileBrowser();

// Names that a plain object already answers to.
const NAMES = ["constructor", "__proto__", "toString", "hasOwnProperty", "valueOf"];

const typed = (name) => ({ name: `Typed ${name}`, type: name, description: "", file: `${name}.motion3.json`, hotkeyID: `hk-type-${name}`, keyCombination: [], onScreenButtonID: -1 });
const filed = (name, Folder) => ({
  HotkeyID: `hk-folder-${name}`,
  Name: `Filed ${name}`,
  Action: "TriggerAnimation",
  File: `${name}.motion3.json`,
  Folder,
  IsActive: true,
  Triggers: { Trigger1: "", Trigger2: "", Trigger3: "", ScreenButton: -1 },
});

/** The header still works: the connection state, the switch and the settings menu. */
async function assertHeader(page) {
  await waitState(page, "Connected");
  assert.equal(await page.getByRole("switch", { name: "VTube Studio" }).isEnabled(), true);
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: "Manage Folder Permissions" }).waitFor();
  await page.keyboard.press("Escape");
}

describe("the Hotkeys tab with names a plain object already answers to", { skip }, () => {
  it("groups hotkeys of such types and in such folders, and keeps the header, across a reload", async () => {
    const home = makeHome();
    try {
      const folder = writeModelFolder(home, {
        Name: "Fake Model",
        ModelID: "fake-model-1",
        Hotkeys: [...NAMES.map((name) => filed(name, name)), filed("plain", "")],
      });
      await withSetup({ home }, async ({ fake, program }) => {
        fake.hotkeys.push(...NAMES.map(typed));
        const { page, problems, ctx } = await openConnectedWithModelFolder(browser, program, fake, folder);

        // By type: VTube Studio's hotkeys, in character-code order of the type.
        await hotkeyButton(page, "hk-wave").waitFor();
        assert.deepEqual(await groupKeys(page), [...NAMES, "ToggleExpression", "TriggerAnimation"].sort());
        for (const name of NAMES) await hotkeyButton(page, `hk-type-${name}`).waitFor();
        await assertHeader(page);

        // By folder: the model file's hotkeys, the one without a folder last.
        await page.getByRole("combobox", { name: "Group By:" }).click();
        await page.getByRole("option", { name: "Folder" }).click();
        const byFolder = [...[...NAMES].sort((a, b) => a.localeCompare(b)), "Uncategorized"];
        await page.locator('[data-testid="hotkey-group"][data-group="Uncategorized"]').waitFor();
        assert.deepEqual(await groupKeys(page), byFolder);
        for (const name of NAMES) await hotkeyButton(page, `hk-folder-${name}`).waitFor();
        await assertHeader(page);

        // The grouping is stored: the next start groups the same way at once.
        await page.reload();
        await waitState(page, "Connected");
        await page.locator('[data-testid="hotkey-group"][data-group="Uncategorized"]').waitFor();
        assert.deepEqual(await groupKeys(page), byFolder);
        await assertHeader(page);
        await hotkeyButton(page, "hk-folder-constructor").click();
        const triggers = await fake.waitForRequest("HotkeyTriggerRequest");
        assert.deepEqual(triggers.at(-1).data, { hotkeyID: "hk-folder-constructor" });
        assert.deepEqual(problems, []);
        await ctx.close();
      });
    } finally {
      home.remove();
    }
  });
});
