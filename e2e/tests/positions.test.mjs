import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { address, connectTo, fileBrowser, skipWithoutProgram, waitState, withSetup } from "../session.mjs";

const skip = skipWithoutProgram;
const browser = fileBrowser();

const moves = (fake, from = 0) => fake.received("MoveModelRequest").slice(from);
const waitMoves = (fake, from, n, what) => fake.waitFor(() => (moves(fake, from).length >= n ? moves(fake, from) : null), 10000, what);

// The tab slides in: its canvas is measured once it stands still for two frames.
async function settledBox(page, locator) {
  const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const deadline = Date.now() + 5000;
  let last = await locator.boundingBox();
  while (Date.now() < deadline) {
    await frames();
    const now = await locator.boundingBox();
    if (["x", "y", "width", "height"].every((k) => now[k] === last[k])) return now;
    last = now;
  }
  throw new Error("the canvas kept moving");
}

describe("the Positions tab", { skip }, () => {
  it("moves the model by click, held arrow and Ctrl+wheel, keeps presets across a reload and undoes an applied one", async () => {
    await withSetup({}, async ({ fake, program }) => {
      const { page, ctx, problems } = await browser.openPage(program);
      await connectTo(page, address(fake));
      await waitState(page, "Connected");
      await page.getByRole("tab", { name: "Positions" }).click();
      const canvas = page.getByTestId("position-canvas");
      await page.getByTestId("position-marker").waitFor({ state: "attached" });

      // A click in the centre goes to X 0, Y 0 with the stored fade time.
      const box = await settledBox(page, canvas);
      let from = moves(fake).length;
      await page.mouse.click(Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2));
      const [click] = await waitMoves(fake, from, 1, "the click's move");
      // The mouse lands on whole pixels while the canvas may sit between two, so the centre is met
      // to within a pixel (about 0.02 of the range on this 256 px canvas).
      const { positionX, positionY, ...rest } = click.data;
      assert.deepEqual(rest, { timeInSeconds: 0.2, valuesAreRelativeToModel: false });
      assert.ok(Math.abs(positionX) < 0.02, `x ${positionX}`);
      assert.ok(Math.abs(positionY) < 0.02, `y ${positionY}`);

      // A held arrow sends relative steps of 0.01 until it is let go.
      const heldFrom = moves(fake).length;
      await page.getByRole("button", { name: "Up", exact: true }).hover();
      await page.mouse.down();
      await waitMoves(fake, heldFrom, 3, "three relative moves");
      await page.mouse.up();
      // Let go, the arrow ends its frames: no step is sent after this.
      await page.waitForFunction(() => !document.querySelector("[data-held]"));

      // Ctrl+wheel up turns the model back by 3°. Steps sent just before the release may still arrive
      // after it: the wheel's move, sent later, is the first absolute one.
      await canvas.hover();
      await page.keyboard.down("Control");
      await page.mouse.wheel(0, -100);
      await page.keyboard.up("Control");
      const turnAt = () => moves(fake, heldFrom).findIndex((m) => !m.data.valuesAreRelativeToModel);
      await fake.waitFor(() => turnAt() >= 0, 10000, "the wheel's move");
      const held = moves(fake, heldFrom).slice(0, turnAt());
      assert.ok(held.length >= 3, `${held.length} steps`);
      for (const m of held) {
        assert.equal(m.data.valuesAreRelativeToModel, true);
        assert.equal(m.data.timeInSeconds, 0);
        assert.ok(Math.abs(m.data.positionY - 0.01) < 1e-9, `step ${m.data.positionY}`);
        assert.deepEqual(Object.keys(m.data).sort(), ["positionY", "timeInSeconds", "valuesAreRelativeToModel"]);
      }
      const turn = moves(fake, heldFrom)[turnAt()];
      assert.deepEqual(turn.data, { timeInSeconds: 0.1, valuesAreRelativeToModel: false, rotation: 357 });

      // A saved preset outlives a reload and is applied with the stored fade time.
      await page.getByRole("button", { name: "Position Presets" }).click();
      const sheet = page.getByRole("dialog");
      await sheet.getByPlaceholder("Enter preset name...").fill("Stage left");
      await sheet.getByPlaceholder("Enter preset name...").press("Enter");
      await sheet.getByText("Stage left").waitFor();
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("mox_model_control_store")));
      const [preset] = stored.state.presetPositions;
      assert.equal(preset.name, "Stage left");
      assert.equal(preset.position.rotation, 357);
      await page.evaluate((record) => localStorage.setItem("mox_model_control_store", JSON.stringify(record)), {
        ...stored,
        state: { ...stored.state, fadeTime: 0.7 },
      });
      fake.moveModel({ positionX: 1.5, positionY: -1, rotation: 20, size: 5 });

      await page.reload();
      await waitState(page, "Connected");
      await page.getByRole("tab", { name: "Positions" }).click();
      await page.getByTestId("position-marker").waitFor({ state: "attached" });
      await page.locator('[data-field="positionX"]').and(page.locator('[value="1.50"]')).waitFor();
      await page.getByRole("button", { name: "Position Presets" }).click();
      from = moves(fake).length;
      await page.getByRole("dialog").getByText("Stage left").click();
      const [applied] = await waitMoves(fake, from, 1, "the preset's move");
      assert.deepEqual(applied.data, { timeInSeconds: 0.7, valuesAreRelativeToModel: false, ...preset.position });
      await page.keyboard.press("Escape");

      // Undo goes back to where the model was before the preset, at once.
      const undo = page.getByRole("button", { name: "Undo" });
      await page.waitForFunction(() => !document.querySelector('button[aria-label="Undo"]')?.disabled);
      from = moves(fake).length;
      await undo.click();
      const [back] = await waitMoves(fake, from, 1, "the undo's move");
      assert.deepEqual(back.data, { timeInSeconds: 0, valuesAreRelativeToModel: false, positionX: 1.5, positionY: -1, rotation: 20, size: 5 });
      assert.deepEqual(problems, []);
      await ctx.close();
    });
  });
});
