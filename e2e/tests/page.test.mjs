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

describe("the page", () => {
  it("loads its document and renders into #root without errors", async () => {
    const { page, problems } = await openPage(browser);
    assert.equal(await page.title(), "Kelvane");
    assert.equal(await page.getAttribute("html", "lang"), "en");
    await page.waitForSelector("#root > *");
    await page.getByText("Kelvane", { exact: true }).waitFor();
    // The style sheet arrived: the mount element fades with the window opacity.
    const transition = await page.$eval("#root", (el) => getComputedStyle(el).transitionProperty);
    assert.equal(transition, "opacity");
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("shows the platform the back end answers", async () => {
    const { page, problems } = await openPage(browser);
    // The title bar is drawn for the platform the shell names, and carries its name.
    await page.locator('[data-testid="title-bar"][data-platform="linux"]').waitFor();
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe("the page's languages", () => {
  it("comes up in the stored language and draws its Japanese and Chinese glyphs from a real font", async () => {
    const ctx = await browser.newContext();
    await ctx.addInitScript(() => {
      if (!localStorage.getItem("mox_language")) localStorage.setItem("mox_language", "ja");
    });
    const { page, problems } = await openPage(ctx);
    await page.getByTestId("connection-state").filter({ hasText: /^切断$/ }).waitFor();
    assert.equal(await page.getAttribute("html", "lang"), "ja");
    // Without a CJK font every character falls back to the same empty box.
    const distinct = await page.evaluate(() => {
      const draw = (text) => {
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = 40;
        const g = canvas.getContext("2d");
        g.font = "32px sans-serif";
        g.fillText(text, 2, 34);
        return canvas.toDataURL();
      };
      const shapes = ["設", "定", "热", "熱", "\u{10FFFD}"].map(draw);
      return new Set(shapes).size;
    });
    assert.equal(distinct, 5);
    assert.deepEqual(problems, []);
    await ctx.close();
  });
});

describe("the bridge through the page's platform module", () => {
  it("answers get_platform and refuses an unknown command with its error text", async () => {
    const { page } = await openPage(browser);
    await page.waitForFunction(() => window.__KELVANE_TEST__ !== undefined);
    const platform = await page.evaluate(() => window.__KELVANE_TEST__.invoke("get_platform"));
    assert.equal(platform, "linux");
    const refusal = await page.evaluate(() =>
      window.__KELVANE_TEST__.invoke("no_such_command").then(
        () => "resolved",
        (error) => String(error),
      ),
    );
    assert.equal(refusal, "Command no_such_command not found");
    await page.close();
  });

  it("refuses a bridge connection with a wrong token", async () => {
    const { page } = await openPage(browser);
    const outcome = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const ws = new WebSocket(`ws://${location.host}/bridge?token=wrong`);
          ws.onopen = () => {
            ws.close();
            resolve("opened");
          };
          ws.onclose = () => resolve("refused");
        }),
    );
    assert.equal(outcome, "refused");
    await page.close();
  });
});
