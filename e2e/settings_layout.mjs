// The settings menu in the real window, driven through X as a user would: the gear clicked where it
// lies on the same page in Chromium (the suite's loopback instance, at the window's size and with the
// window's one font), the menu's controls then reached by the keyboard. WebKit sizes its native
// controls otherwise than Chromium, so the menu's rows lie elsewhere in the window.
import { launch, pageUrl } from "./browser.mjs";
import { until } from "./session.mjs";

/** Where the settings gear's centre lies in a 1200 x 800 window whose page has only the font of `fonts`. */
export async function gearCentre(later, fonts) {
  const browser = await launch({ env: { FONTCONFIG_FILE: fonts } });
  later(() => browser.close());
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(pageUrl());
  const gear = page.getByRole("button", { name: "Settings" });
  await gear.click({ trial: true });
  const box = await gear.boundingBox();
  return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
}

/** The menu's controls in the order the Tab key reaches them; its switch has the focus once it opens. */
const ORDER = ["alwaysOnTop", "opacity", "language", "theme"];

/** Opens the settings menu; resolves once it stands still, its first control focused. */
export async function openSettings(win, gear) {
  const before = await win.settled();
  await win.click(...gear);
  await win.changedFrom(before);
  return "alwaysOnTop";
}

/** Moves the focus from one control of the open menu to another; resolves with the one reached. */
export async function focusControl(win, from, to) {
  for (let i = ORDER.indexOf(from); i < ORDER.indexOf(to); i++) await win.key("Tab");
  return to;
}

/** Opens the focused select's list; resolves with where it lies on the screen once it stands still. */
export async function openList(screen, win) {
  await win.key("space");
  // GTK places and sizes the list again after it has shown it.
  let last = null;
  let same = 0;
  return until(async () => {
    const list = await screen.popup();
    const picture = list && (await screen.grab(list));
    same = list && last && JSON.stringify(list) === JSON.stringify(last.list) && picture.equals(last.picture) ? same + 1 : 0;
    last = list && { list, picture };
    return same >= 2 && list;
  }, "the select's list to stand still");
}

/** Picks a theme from the open list, which holds "Light", "Dark" and "System" in that order. */
export async function pickTheme(screen, win, from, to) {
  const order = ["light", "dark", "system"];
  const moves = order.indexOf(to) - order.indexOf(from);
  for (let i = 0; i < Math.abs(moves); i++) await win.key(moves < 0 ? "Up" : "Down");
  await win.key("Return");
  await until(async () => !(await screen.popup()), "the select's list to close");
}
