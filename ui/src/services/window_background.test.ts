import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../test/fake_platform";
import { DEFAULT_THEME_HC, useThemeStore } from "../stores/theme_store";
import { WINDOW_BACKGROUND_FILE, MAX_RETRIES, WindowBackgroundRecord, windowBackground, WRITE_DELAY_MS } from "./window_background";

describe("the window's background record", () => {
  let written: string[];
  let record: WindowBackgroundRecord;
  const last = () => JSON.parse(written[written.length - 1]);

  beforeEach(() => {
    vi.useFakeTimers();
    written = [];
    useThemeStore.setState({ theme: "system", themeHC: { ...DEFAULT_THEME_HC } });
    record = new WindowBackgroundRecord(async (text) => void written.push(text));
  });
  afterEach(() => {
    record.stop();
    vi.useRealTimers();
  });

  it("holds the root's background of both schemes, the choice and the opacity", () => {
    expect(windowBackground("dark", DEFAULT_THEME_HC, 0.8)).toEqual({ theme: "dark", light: "#fdf1f8", dark: "#171717", opacity: 0.8 });
    // Hue wrapped and chroma clamped as the palette does.
    expect(windowBackground("light", { h: -17, c: 9 }, 1).light).toBe(windowBackground("light", { h: 343, c: 0.37 }, 1).light);
  });

  it("is written once the page starts it, and again after each change of theme, colour or opacity, a burst of changes once", async () => {
    record.noteOpacity(0.5);
    await vi.advanceTimersByTimeAsync(WRITE_DELAY_MS * 2);
    expect(written).toEqual([]);
    record.start(useThemeStore);
    await vi.advanceTimersByTimeAsync(WRITE_DELAY_MS);
    expect(written.map((t) => JSON.parse(t))).toEqual([{ theme: "system", light: "#fdf1f8", dark: "#171717", opacity: 0.5 }]);

    useThemeStore.getState().setTheme("dark");
    for (const h of [10, 20, 30]) useThemeStore.getState().setThemeHC({ h });
    record.noteOpacity(0.75);
    await vi.advanceTimersByTimeAsync(WRITE_DELAY_MS);
    expect(written).toHaveLength(2);
    expect(last()).toEqual(windowBackground("dark", { h: 30, c: DEFAULT_THEME_HC.c }, 0.75));

    // Nothing new, nothing written.
    useThemeStore.getState().setTheme("dark");
    record.noteOpacity(0.75);
    await vi.advanceTimersByTimeAsync(WRITE_DELAY_MS);
    expect(written).toHaveLength(2);
  });

  it("tries a failed write again a few times, then with the next change", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let failing = 1;
    let attempts = 0;
    record.stop();
    record = new WindowBackgroundRecord(async (text) => {
      attempts++;
      if (failing-- > 0) throw new Error("disk full");
      written.push(text);
    });
    record.start(useThemeStore);
    await vi.advanceTimersByTimeAsync(2 * WRITE_DELAY_MS);
    expect(written.map((t) => JSON.parse(t).theme)).toEqual(["system"]);
    expect(attempts).toBe(2);

    // A folder that never takes it: the first try and MAX_RETRIES more, then quiet until a change.
    failing = Infinity;
    attempts = 0;
    useThemeStore.getState().setTheme("dark");
    await vi.advanceTimersByTimeAsync(10 * WRITE_DELAY_MS);
    expect(attempts).toBe(1 + MAX_RETRIES);
    expect(warn).toHaveBeenCalledTimes(1 + 1 + MAX_RETRIES);
    failing = 0;
    useThemeStore.getState().setTheme("light");
    await vi.advanceTimersByTimeAsync(WRITE_DELAY_MS);
    expect(written.map((t) => JSON.parse(t).theme)).toEqual(["system", "light"]);
  });

  it("goes to the data folder through the shell's file service", async () => {
    platform.reset();
    record.stop();
    record = new WindowBackgroundRecord();
    record.start(useThemeStore);
    await vi.advanceTimersByTimeAsync(WRITE_DELAY_MS);
    expect(platform.calls.map((c) => c.cmd)).toEqual(["plugin:fs|mkdir", "plugin:fs|write_text_file"]);
    expect(platform.commands("plugin:fs|mkdir")).toEqual([{ path: ".", options: { baseDir: 14, recursive: true } }]);
    const [call] = platform.commands("plugin:fs|write_text_file");
    expect(call).toEqual({ path: WINDOW_BACKGROUND_FILE, data: expect.any(String), options: { baseDir: 14 } });
    expect(JSON.parse(String(call.data)).light).toBe("#fdf1f8");
  });
});
