// Page helpers for tests that drive a program instance of their own through its page, most of
// them against the fake VTube Studio.
import { after, before } from "node:test";
import { launch } from "./browser.mjs";
import { programAvailable, startProgram } from "./program.mjs";
import { startFakeVTubeStudio } from "../tests/fakes/vts/fake_vts.mjs";

export const skipWithoutProgram = programAvailable() ? false : "needs the built program (KELVANE_BIN)";

/** One browser for the cases of a test file: launched before them, closed after them. */
export function fileBrowser() {
  let browser = null;
  before(async () => {
    if (!skipWithoutProgram) browser = await launch();
  });
  after(async () => {
    await browser?.close();
  });
  return {
    newContext: () => browser.newContext(),
    openPage: (program, context) => openProgramPage(browser, program, context),
  };
}

/** Opens the page of a program instance and collects its console. */
export async function openProgramPage(browser, program, context) {
  const ctx = context ?? (await browser.newContext());
  const page = await ctx.newPage();
  const consoleLines = [];
  const problems = [];
  page.on("console", (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(program.url);
  await page.waitForFunction(() => window.__KELVANE_TEST__ !== undefined);
  return { page, ctx, consoleLines, problems };
}

export const bridge = (page, cmd, args = {}) =>
  page.evaluate(([c, a]) => window.__KELVANE_TEST__.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })), [cmd, args]);

/**
 * Opens the page of `program` with the model folder `folder` stored as the page's setting (seeded once,
 * before the first start) and connects it to the fake VTube Studio `fake`.
 */
export async function openConnectedWithModelFolder(opener, program, fake, folder) {
  const ctx = await opener.newContext();
  await ctx.addInitScript((path) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.setItem("mox-settings-storage", JSON.stringify({ state: { folderPath: path, hasPermission: true, lastChecked: 0 }, version: 0 }));
  }, folder);
  const opened = await opener.openPage(program, ctx);
  await connectTo(opened.page, address(fake));
  await waitState(opened.page, "Connected");
  return opened;
}

/** Connects through the header's controls to a custom address. */
export async function connectTo(page, address) {
  const custom = page.getByRole("switch", { name: "Use custom URL" });
  // Open the settings only when they are closed: their trigger toggles them.
  if (!(await custom.isVisible())) await page.getByRole("button", { name: /^(Port|IP): / }).click();
  if ((await custom.getAttribute("aria-checked")) !== "true") await custom.click();
  await page.getByPlaceholder("192.168.1.100:8001 or localhost:8001").fill(address);
  await page.getByRole("switch", { name: "VTube Studio" }).click();
}

const state = (page) => page.getByTestId("connection-state");
export const waitState = (page, text, timeout = 15000) => state(page).filter({ hasText: new RegExp(`^${text}$`) }).waitFor({ timeout });
export const storage = (page) => page.evaluate(() => ({ ...localStorage }));
export const address = (fake) => `127.0.0.1:${fake.port}`;

/** Resolves with `check()` once it is truthy, looking again while the page or a fake moves on. */
export async function until(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/**
 * The first failure of a case with a later one told after it: a wait that timed out because the
 * program had died then shows how it ended, which the program's stop() says.
 */
export function alsoFailed(first, later) {
  if (first == null) return later;
  const error = first instanceof Error ? first : new Error(String(first));
  const told = error.message;
  error.message = `${told}\nand afterwards: ${later instanceof Error ? later.message : String(later)}`;
  if (typeof error.stack === "string") error.stack = error.stack.replace(told, () => error.message);
  return error;
}

/**
 * Runs `body(later)`; what it hands to `later` runs afterwards, last first, however it ended. The
 * first failure is thrown, with each later one told after it.
 */
export async function withCleanups(body) {
  const undo = [];
  let failure = null;
  try {
    await body((fn) => undo.push(fn));
  } catch (e) {
    failure = e;
  }
  for (const fn of undo.reverse()) {
    try {
      await fn();
    } catch (e) {
      failure = alsoFailed(failure, e);
    }
  }
  if (failure) throw failure;
}

/** Runs `body` with a fresh fake VTube Studio and program, and stops both after it. */
export async function withSetup(options, body) {
  await withCleanups(async (later) => {
    const fake = await startFakeVTubeStudio(options.fake);
    later(() => fake.stop());
    const program = await startProgram({ home: options.home, env: { KELVANE_CREDENTIALS: "memory" } });
    later(() => program.stop());
    await body({ fake, program });
  });
}

const VTS_TOKEN = "vts-token-91aa4f";

/**
 * Opens the page over given web-storage records, with a VTube Studio token in the credential store,
 * so that the page connects to the fake VTube Studio by itself.
 * `records` are store states by web-storage key, seeded once before the page's first start;
 * `firstStart(page)` runs on that start, before the page reloads and connects.
 * With `grantToken` false the fake does not know the stored token and refuses it.
 */
export async function openConnectedPage(browser, program, vts, records, firstStart = async () => {}, { grantToken = true } = {}) {
  if (grantToken) vts.granted.add(VTS_TOKEN);
  const ctx = await browser.newContext();
  await ctx.addInitScript(
    ([items, vtsUrl, vtsPort]) => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      for (const [k, state] of Object.entries(items)) localStorage.setItem(k, JSON.stringify({ state, version: 0 }));
      localStorage.setItem("plugin_config.json", JSON.stringify({ mox_url: vtsUrl, port: String(vtsPort) }));
      localStorage.setItem("mox_was_connected", "true");
    },
    [records, `ws://127.0.0.1:${vts.port}`, vts.port],
  );
  const page = await ctx.newPage();
  await page.goto(program.url);
  await page.waitForFunction(() => window.__KELVANE_TEST__ !== undefined);
  await firstStart(page);
  await bridge(page, "plugin:credentials|save", { key: "mox_authentication_token", value: VTS_TOKEN });
  await page.reload();
  await waitState(page, "Connected");
  return { page, ctx, token: VTS_TOKEN };
}
