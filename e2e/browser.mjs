import { chromium } from "playwright-core";

// Debian's Chromium; Playwright never downloads a browser here. The flags keep it off
// the network it would otherwise reach for at start.
export const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/** `env`: variables added to the browser's environment. */
export function launch({ env } = {}) {
  return chromium.launch({
    executablePath: process.env.KELVANE_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: CHROMIUM_FLAGS,
    ...(env && { env: { ...process.env, ...env } }),
  });
}

export function pageUrl() {
  const url = process.env.KELVANE_URL;
  if (!url) throw new Error("KELVANE_URL is not set; run the tests through run.sh");
  return url;
}

/** Opens the page and records what went wrong inside it. */
export async function openPage(browser) {
  const page = await browser.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console error: ${msg.text()}`);
  });
  await page.goto(pageUrl());
  return { page, problems };
}
