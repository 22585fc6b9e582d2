import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch, openPage } from "../browser.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

// The loopback door has no window of its own, so the window service answers every operation with
// its refusal; that answer, logged by the page, shows that each button reached the service.
const NO_WINDOW = "window not found: the window is not open";

describe("the title bar", () => {
  it("sends minimise, maximise, close and the drag to the window service", async () => {
    const { page, problems } = await openPage(browser);
    const bar = page.getByTestId("title-bar");
    await bar.waitFor();
    const steps = [
      [() => page.getByRole("button", { name: "Minimize" }).click(), "Failed to minimize window:"],
      [() => page.getByRole("button", { name: "Maximize" }).click(), "Failed to toggle maximize:"],
      [() => page.getByRole("button", { name: "Close", exact: true }).click(), "Failed to close window:"],
      [() => bar.click({ position: { x: 20, y: 10 } }), "Failed to start dragging:"],
    ];
    for (const [act, prefix] of steps) {
      const text = `${prefix} ${NO_WINDOW}`;
      const seen = page.waitForEvent("console", { predicate: (m) => m.type() === "warning" && m.text() === text, timeout: 10000 });
      await act();
      await seen;
    }
    assert.deepEqual(problems, []);
    await page.close();
  });
});
