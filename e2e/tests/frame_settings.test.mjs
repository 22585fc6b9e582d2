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

/** How far the menu's content overflows it, and whether the folder button lies inside it. */
const menuFits = (page) =>
  page.evaluate(() => {
    const menu = document.querySelector("[data-radix-popper-content-wrapper] > *");
    const button = [...menu.querySelectorAll("button")].find((b) => b.textContent.includes("Manage Folder Permissions"));
    const outer = menu.getBoundingClientRect();
    const inner = button.getBoundingClientRect();
    return {
      overflowX: menu.scrollWidth - menu.clientWidth,
      buttonInside: inner.left >= outer.left && inner.right <= outer.right,
      buttonText: button.scrollWidth <= button.clientWidth,
    };
  });

describe("settings", () => {
  it("fit the menu's width in every language, the folder button included", async () => {
    const page = await browser.newPage();
    await page.goto(pageUrl());
    for (const language of ["en", "ja", "es", "zh-CN", "zh-TW"]) {
      await page.evaluate((code) => localStorage.setItem("mox_language", code), language);
      await page.reload();
      await page.getByRole("button", { name: /^(Settings|Ajustes|設定|设置)$/ }).click();
      await page.getByRole("button", { name: "Manage Folder Permissions" }).waitFor();
      assert.deepEqual(await menuFits(page), { overflowX: 0, buttonInside: true, buttonText: true }, language);
    }
    await page.close();
  });


  it("close the top dialog with one Escape, also right after the folder picker closed itself", async () => {
    const ctx = await browser.newContext();
    await ctx.addInitScript(() => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem("mox-settings-storage", JSON.stringify({ state: { folderPath: "/tmp", hasPermission: true }, version: 0 }));
    });
    const page = await ctx.newPage();
    await page.goto(pageUrl());
    await openSettings(page);
    await page.getByRole("button", { name: "Manage Folder Permissions" }).click();
    // By their titles: a dialog under another one is hidden from the accessibility tree.
    const dialog = (title) => page.locator(`[role="dialog"]:has(h2:text-is("${title}"))`);
    const permissions = dialog("Folder Permissions");
    await permissions.getByRole("button", { name: "Unmount Folder" }).click();
    const unmount = dialog("Select VTube Studio Live2DModels Folder").getByRole("button", { name: "Unmount Folder" });
    await unmount.waitFor();
    // Animations at a tenth of their speed: a picker fading out would stay on the screen long after the
    // Escape below, and take it.
    const cdp = await ctx.newCDPSession(page);
    await cdp.send("Animation.enable");
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 0.1 });
    await unmount.click();
    await page.waitForFunction(
      (title) => ![...document.querySelectorAll('[role="dialog"][data-state="open"] h2')].some((h) => h.textContent === title),
      "Select VTube Studio Live2DModels Folder",
    );
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.keyboard.press("Escape");
    await permissions.waitFor({ state: "detached" });
    await page.getByLabel("Window Opacity").waitFor();
    await ctx.close();
  });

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
