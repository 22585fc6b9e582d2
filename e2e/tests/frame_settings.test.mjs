import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch, pageUrl } from "../browser.mjs";

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

const openSettings = async (page) => {
  await page.getByRole("button", { name: /^(Settings|Ajustes)$/ }).click();
  await page.getByLabel(/^(Window Opacity|Opacidad de la ventana)$/).waitFor();
};

describe("settings", () => {
  it("start fully opaque from an unreadable stored opacity, and persist across a reload", async () => {
    const ctx = await browser.newContext();
    // Seeded once: the reload must find what the page stored, not the seed again.
    await ctx.addInitScript(() => {
      if (!sessionStorage.getItem("seeded")) {
        localStorage.setItem("mox_window_opacity", "abc");
        sessionStorage.setItem("seeded", "1");
      }
    });
    const page = await ctx.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
    await page.goto(pageUrl());
    await openSettings(page);
    assert.equal(await page.getByTestId("opacity-value").textContent(), "100%");
    assert.equal(await page.evaluate(() => localStorage.getItem("mox_window_opacity")), "1");

    await page.getByLabel("Window Opacity").fill("0.5");
    await page.getByRole("switch", { name: "Always on Top" }).click();
    await page.getByLabel("Theme").selectOption("dark");
    await page.getByLabel("Language").selectOption("es");
    await page.getByText("Acerca de Kelvane").waitFor();

    await page.reload();
    await openSettings(page);
    assert.equal(await page.getByTestId("opacity-value").textContent(), "50%");
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--window-opacity").trim()), "0.5");
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("root")).opacity), "0.5");
    assert.equal(await page.getByRole("switch", { name: "Siempre visible" }).getAttribute("aria-checked"), "true");
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    assert.equal(await page.getAttribute("html", "lang"), "es");
    const stored = await page.evaluate(() => ({ ...localStorage }));
    assert.equal(stored.mox_window_opacity, "0.5");
    assert.equal(stored.mox_always_on_top, "true");
    assert.equal(stored.mox_language, "es");
    assert.equal(JSON.parse(stored.mox_theme).state.theme, "dark");
    assert.deepEqual(problems, []);
    await ctx.close();
  });
});
