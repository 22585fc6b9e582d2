import { beforeEach, describe, expect, it, vi } from "vitest";
import { themePalette } from "../services/oklch";
import { platform } from "../test/fake_platform";

// Each case loads the stores afresh, as the page's script start does.
async function load(stored: Record<string, object> = {}, systemDark = false) {
  vi.resetModules();
  localStorage.clear();
  platform.reset();
  for (const [key, state] of Object.entries(stored)) localStorage.setItem(key, JSON.stringify({ state, version: 0 }));
  const listeners: Array<() => void> = [];
  const query = { matches: systemDark, addEventListener: (_: string, l: () => void) => listeners.push(l) };
  vi.stubGlobal("matchMedia", () => query);
  const theme = await import("./theme_store");
  const folder = await import("./folder_settings_store");
  const model = await import("./model_info_store");
  const flipSystem = (dark: boolean) => {
    query.matches = dark;
    listeners.forEach((l) => l());
  };
  return { ...theme, ...folder, ...model, flipSystem };
}

const rootVar = (name: string) => document.documentElement.style.getPropertyValue(name);

describe("useThemeStore", () => {
  beforeEach(() => vi.spyOn(console, "log").mockImplementation(() => {}));

  it("writes the palette of the stored colour at start, hue wrapped and chroma clamped", async () => {
    const { useThemeStore } = await load({ mox_theme: { themeHC: { h: -17, c: 0.5 } } });
    expect(useThemeStore.getState().themeHC).toEqual({ h: -17, c: 0.5 });
    for (const value of Object.values(themePalette({ h: -17, c: 0.5 }))) expect(value).toMatch(/^oklch\([\d.]+ [\d.]+ 343\)$/);
    expect(rootVar("--theme-500")).toBe("oklch(0.656 0.37 343)");
    useThemeStore.getState().resetThemeColor();
    expect(rootVar("--theme-500")).toBe("oklch(0.656 0.241 343)");
    expect(rootVar("--theme-950")).toBe("oklch(0.28208 0.10845 343)");
  });

  it("follows the system only while the choice is system", async () => {
    const { useThemeStore, flipSystem } = await load({ mox_theme: { theme: "light" } }, true);
    const root = document.documentElement.classList;
    expect([useThemeStore.getState().actualTheme, root.contains("light"), root.contains("dark")]).toEqual(["light", true, false]);
    flipSystem(false);
    flipSystem(true);
    expect(useThemeStore.getState().actualTheme).toBe("light");
    useThemeStore.getState().setTheme("system");
    expect([useThemeStore.getState().actualTheme, root.contains("dark"), root.contains("light")]).toEqual(["dark", true, false]);
    flipSystem(false);
    expect(root.contains("light")).toBe(true);
    expect(JSON.parse(localStorage.getItem("mox_theme")!).state.theme).toBe("system");
  });
});

describe("useFolderSettingsStore", () => {
  beforeEach(() => vi.spyOn(console, "log").mockImplementation(() => {}));

  it("widens the scope and calls the mount callbacks only when a folder becomes available", async () => {
    const { useFolderSettingsStore } = await load();
    const seen: string[] = [];
    useFolderSettingsStore.getState().onFolderMounted(() => {
      throw new Error("bad callback");
    });
    const off = useFolderSettingsStore.getState().onFolderMounted((p) => seen.push(p));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await useFolderSettingsStore.getState().setFolderPath("/m/A");
    await useFolderSettingsStore.getState().setFolderPath("/m/B");
    expect(seen).toEqual(["/m/A"]);
    expect(error).toHaveBeenCalledWith("Error in folder mount callback:", expect.any(Error));
    expect(platform.commands("allow_directory_in_fs_scope")).toEqual([{ directoryPath: "/m/A" }, { directoryPath: "/m/B" }]);
    expect(JSON.parse(localStorage.getItem("mox-settings-storage")!).state).toMatchObject({ folderPath: "/m/B", hasPermission: true });
    off();
    useFolderSettingsStore.getState().setPermission(false);
    await useFolderSettingsStore.getState().setFolderPath("/m/C");
    expect(seen).toEqual(["/m/A"]);
  });

  it("keeps the folder when the scope cannot be widened, and clears folder and model on an empty path", async () => {
    const { useFolderSettingsStore, useModelInfoStore } = await load();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    platform.answers.set("allow_directory_in_fs_scope", () => {
      throw "Failed to allow directory: no such folder";
    });
    await useFolderSettingsStore.getState().setFolderPath("/m/A");
    expect(warn).toHaveBeenCalledWith("Failed to add directory to filesystem scope:", "Failed to allow directory: no such folder");
    expect(useFolderSettingsStore.getState()).toMatchObject({ folderPath: "/m/A", hasPermission: true });
    useModelInfoStore.setState({ currentModel: { name: "x" } as never });
    await useFolderSettingsStore.getState().setFolderPath("");
    expect(useFolderSettingsStore.getState()).toMatchObject({ folderPath: null, hasPermission: false });
    expect(useModelInfoStore.getState().currentModel).toBeNull();
  });

  it.each([
    ["a listed folder", () => true, undefined, true],
    ["a missing folder", () => false, undefined, false],
    ["an unreadable folder", () => true, "denied", false],
  ])("validates %s", async (_, present, listError, expected) => {
    const { useFolderSettingsStore } = await load({ "mox-settings-storage": { folderPath: "/m/A", hasPermission: !expected } });
    vi.spyOn(console, "error").mockImplementation(() => {});
    platform.answers.set("plugin:fs|exists", present);
    platform.answers.set("plugin:fs|read_dir", () => {
      if (listError) throw listError;
      return [];
    });
    expect(await useFolderSettingsStore.getState().validateFolderAccess()).toBe(expected);
    expect(useFolderSettingsStore.getState().hasPermission).toBe(expected);
    expect(useFolderSettingsStore.getState().lastChecked).not.toBeNull();
  });
});
