import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { describe, it } from "node:test";
import { address, connectTo, fileBrowser, skipWithoutProgram, storage, waitState, withSetup } from "../session.mjs";

const skip = skipWithoutProgram;
const browser = fileBrowser();

// Config entries carry every field, as VTube Studio lists them.
const entry = (internalID, enumID, explanation, type, values) => ({
  internalID, enumID, explanation, type, activationConfig: false,
  floatValue: 0, floatMin: 0, floatMax: 1, floatDefault: 0, intValue: 0, intMin: 0, intMax: 0, intDefault: 0,
  colorValue: "", colorDefault: "", colorHasAlpha: false, boolValue: false, boolDefault: false,
  stringValue: "", stringDefault: "", sceneItemValue: "", sceneItemDefault: "", ...values,
});
const effect = (internalID, enumID, explanation) => ({
  internalID, enumID, explanation, effectIsActive: false, effectIsRestricted: false,
  configEntries: [entry(`${internalID}-strength`, `${enumID}_Strength`, "Effect on/off", "Float", { activationConfig: true })],
});

const updates = (fake, from = 0) => fake.received("PostProcessingUpdateRequest").slice(from);
const nextUpdate = async (fake, act, what) => {
  const from = updates(fake).length;
  await act();
  const [u] = await fake.waitFor(() => (updates(fake, from).length > 0 ? updates(fake, from) : null), 10000, what);
  return u.data;
};

describe("the Effects tab", { skip }, () => {
  it("switches, searches, marks favourites, disables all, and exports and imports presets", async () => {
    await withSetup({}, async ({ fake, program }) => {
      fake.postProcessing.effects = [effect("bloom", "Bloom", "Bloom"), effect("vignette", "Vignette", "Vignette")];
      const { page, ctx, problems } = await browser.openPage(program);
      await connectTo(page, address(fake));
      await waitState(page, "Connected");
      await page.getByRole("tab", { name: "Effects" }).click();
      const card = (id) => page.locator(`[data-effect="${id}"]`);
      const titles = () => page.getByTestId("effect-title").allTextContents();
      await card("Bloom").waitFor();

      // Switching an effect on sends its activation entry with a short fade; VTube Studio's event brings the new list.
      const on = await nextUpdate(fake, () => card("Bloom").getByRole("switch", { name: "Bloom" }).click(), "switching Bloom on");
      assert.deepEqual(on.postProcessingValues, [{ configID: "Bloom_Strength", configValue: "1" }]);
      assert.equal(on.postProcessingFadeTime, 0.1);
      assert.equal(on.setAllOtherValuesToDefault, false);
      await page.getByTestId("effects-on-count").filter({ hasText: /^1$/ }).waitFor();

      // Search by enum id, ignoring case; favourites come first and stay in web storage.
      await page.getByPlaceholder("Search effects...").fill("VIGN");
      await page.waitForFunction(() => document.querySelectorAll("[data-effect]").length === 1);
      assert.deepEqual(await titles(), ["Vignette"]);
      await page.getByPlaceholder("Search effects...").fill("");
      await card("Vignette").getByRole("button", { name: "Add to favorites" }).click();
      await page.waitForFunction(() => document.querySelector("[data-effect]")?.getAttribute("data-effect") === "Vignette");
      assert.deepEqual(await titles(), ["Vignette", "Bloom"]);
      assert.deepEqual(JSON.parse((await storage(page))["vfx-favorites"]), ["Vignette"]);

      // A preset of the active effects downloads as two-space JSON named after it.
      await page.getByRole("button", { name: "Effect Presets" }).click();
      const sheet = page.getByRole("dialog");
      await sheet.getByText("1 active effect(s)").waitFor();
      await sheet.getByPlaceholder("Enter preset name...").fill("Warm");
      await sheet.getByRole("button", { name: "Save" }).click();
      await sheet.getByRole("button", { name: "Edit presets" }).click();
      const [download] = await Promise.all([page.waitForEvent("download"), sheet.getByRole("button", { name: "Export" }).click()]);
      assert.equal(download.suggestedFilename(), "Warm.effects.json");
      const text = await readFile(await download.path(), "utf8");
      const content = {
        ConfigLists: [
          { ID: "post_processing", Configs: { "post_processing-strength": "1" } },
          { ID: "bloom", Configs: { "bloom-strength": "1" } },
        ],
      };
      assert.equal(text, JSON.stringify(content, null, 2));

      // Two files of one import become two presets with their own ids.
      const soft = { ConfigLists: [{ ID: "vignette", Configs: { "vignette-strength": "0.5" } }] };
      await page.getByTestId("preset-import").setInputFiles([
        { name: "Glow.EFFECTS.JSON", mimeType: "application/json", buffer: Buffer.from(text) },
        { name: "Soft.effects.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(soft)) },
      ]);
      await sheet.getByText("Soft", { exact: true }).waitFor();
      const presets = JSON.parse((await storage(page)).mox_vfx_store).state.presets;
      assert.deepEqual(presets.map((p) => p.name), ["Warm", "Glow", "Soft"]);
      assert.equal(new Set(presets.map((p) => p.id)).size, 3);
      assert.deepEqual(presets[2].data, soft);

      // Applying the imported preset maps its keys to the current enum ids.
      await sheet.getByRole("button", { name: "Exit edit mode" }).click();
      const applied = await nextUpdate(fake, () => sheet.getByText("Soft", { exact: true }).click(), "applying Soft");
      assert.deepEqual(applied.postProcessingValues, [{ configID: "Vignette_Strength", configValue: "0.5" }]);
      assert.equal(applied.postProcessingFadeTime, 0.5);
      assert.equal(applied.setAllOtherValuesToDefault, true);
      await page.keyboard.press("Escape");
      await card("Vignette").and(page.locator('[data-on="true"]')).waitFor();
      await card("Bloom").and(page.locator('[data-on="false"]')).waitFor();

      // Disable All returns every setting to its default.
      const off = await nextUpdate(fake, () => page.getByRole("button", { name: "Disable All" }).click(), "Disable All");
      assert.deepEqual(off.postProcessingValues, []);
      assert.equal(off.postProcessingFadeTime, 0.3);
      assert.equal(off.setAllOtherValuesToDefault, true);
      await page.getByTestId("effects-on-count").filter({ hasText: /^0$/ }).waitFor();
      assert.deepEqual(problems, []);
      await ctx.close();
    });
  });
});
