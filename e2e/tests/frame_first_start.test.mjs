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

describe("a first start", () => {
  it("shows the whole frame disconnected and writes the default settings", async () => {
    const { page, problems } = await openPage(browser);
    await page.getByTestId("connection-state").filter({ hasText: /^Disconnected$/ }).waitFor();
    await page.getByTestId("title-bar").waitFor();
    assert.equal(await page.getByTestId("app-version").textContent(), "Version: 2.1.0");
    assert.equal(await page.getByRole("combobox").textContent(), "Connect to select model");
    assert.equal(await page.getByRole("combobox").isDisabled(), true);
    assert.equal(await page.locator(".portal-root").count(), 1);
    // The title bar's icon arrived.
    assert.ok(await page.locator('[data-testid="title-bar"] img').evaluate((img) => img.complete && img.naturalWidth > 0));
    await page.waitForFunction(() => localStorage.getItem("mox_language") !== null);
    const stored = await page.evaluate(() => ({ ...localStorage }));
    assert.deepEqual(
      Object.fromEntries(
        ["mox_port", "mox_url", "mox_use_custom_url", "mox_always_on_top", "mox_window_opacity", "mox_language"].map((k) => [k, stored[k]]),
      ),
      {
        mox_port: "8001",
        mox_url: "ws://localhost:8001",
        mox_use_custom_url: "false",
        mox_always_on_top: "false",
        mox_window_opacity: "1",
        mox_language: "en",
      },
    );
    assert.deepEqual(problems, []);
    await page.close();
  });
});
