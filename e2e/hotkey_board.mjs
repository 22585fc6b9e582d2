// Reading the Hotkeys tab's board the way the user sees it, and the model folder behind it.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const hotkeyButton = (page, hotkeyID) => page.locator(`[data-testid="hotkey-button"][data-hotkey-id="${hotkeyID}"]`);

/**
 * The group keys in board order. The masonry grid puts item i into column i mod N, so the
 * document holds them column by column; item r of column c is board item r * N + c.
 */
export const groupKeys = (page) =>
  page.locator(".masonry-column").evaluateAll((columns) => {
    const keys = [];
    columns.forEach((column, c) => {
      [...column.querySelectorAll('[data-testid="hotkey-group"]')].forEach((group, r) => {
        keys[r * columns.length + c] = group.dataset.group;
      });
    });
    return keys.filter((k) => k !== undefined);
  });

/** Writes `model` as a VTube Studio model folder inside the program's own data folder, which the page may always read; answers the folder. */
export function writeModelFolder(home, model) {
  const root = join(home.root, "data", "com.harrowgate.kelvane", "Live2DModels");
  const dir = join(root, "Fake");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "Fake.vtube.json"), JSON.stringify(model));
  return root;
}
