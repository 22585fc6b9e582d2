import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n, { changeLanguage } from "../../i18n";
import { flush, platform } from "../../test/fake_platform";
import { preloadParts } from "../lazy_part";
import { useThemeStore } from "../../stores/theme_store";
import { PRODUCT_PAGE, SettingsMenu } from "./SettingsMenu";
import { opacityPercent, readOpacity } from "./window_settings";

beforeEach(() => {
  localStorage.clear();
  platform.reset();
});
afterEach(async () => {
  cleanup();
  // Through the page's own change, so a switch still loading its texts cannot land after it.
  await changeLanguage("en");
});

async function openMenu() {
  // The menu's rows come in a chunk of their own: here, before the menu opens, as after the first frame.
  await preloadParts();
  render(<SettingsMenu />);
  await act(flush);
  fireEvent.click(screen.getByRole("button", { name: "Settings" }));
}

const onTop = () => platform.commands("plugin:window|set_always_on_top").map((a) => a.value);

describe("stored window settings", () => {
  it.each([
    [null, 1],
    ["0.75", 0.75],
    ["0.2", 0.2],
    ["1", 1],
    ["0.1", 1],
    ["1.5", 1],
    ["abc", 1],
    ["", 1],
  ])("opacity %j reads as %s", (stored, value) => {
    if (stored !== null) localStorage.setItem("mox_window_opacity", stored);
    expect(readOpacity()).toBe(value);
  });

  it.each([
    [0.2, "20%"],
    [0.35000000000000003, "35%"],
    [1, "100%"],
    [0.05, "20%"],
    [3, "100%"],
  ])("opacity %s shows as %s", (value, text) => {
    expect(opacityPercent(value)).toBe(text);
  });
});

describe("settings menu", () => {
  it("restores and writes the defaults at mount and applies them to the window and page", async () => {
    localStorage.setItem("mox_window_opacity", "abc");
    await openMenu();
    expect(localStorage.getItem("mox_always_on_top")).toBe("false");
    expect(localStorage.getItem("mox_window_opacity")).toBe("1");
    expect(localStorage.getItem("mox_language")).toBe("en");
    expect(document.documentElement.style.getPropertyValue("--window-opacity")).toBe("1");
    expect(onTop()).toEqual([false, false]);
    expect(screen.getByTestId("opacity-value").textContent).toBe("100%");
    expect(screen.getByText("About Kelvane")).toBeTruthy();
  });

  it("keeps always on top when the shell refuses it, and logs the refusal", async () => {
    localStorage.setItem("mox_always_on_top", "true");
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
    await openMenu();
    expect(onTop()).toEqual([true, true]);
    platform.answers.set("plugin:window|set_always_on_top", () => {
      throw new Error("no window manager");
    });
    fireEvent.click(screen.getByRole("switch", { name: "Always on Top" }));
    await act(flush);
    expect(localStorage.getItem("mox_always_on_top")).toBe("false");
    expect(screen.getByRole("switch", { name: "Always on Top" }).getAttribute("aria-checked")).toBe("false");
    expect(warnings).toHaveBeenCalledWith("Failed to set always on top:", expect.any(Error));
  });

  it("stores the slider's position as short decimal text and shows its percentage", async () => {
    await openMenu();
    const slider = screen.getByLabelText("Window Opacity");
    for (const [position, stored, shown] of [
      ["0.2", "0.2", "20%"],
      ["0.35000000000000003", "0.35", "35%"],
      ["0.75", "0.75", "75%"],
    ]) {
      fireEvent.change(slider, { target: { value: position } });
      expect(localStorage.getItem("mox_window_opacity")).toBe(stored);
      expect(document.documentElement.style.getPropertyValue("--window-opacity")).toBe(stored);
      expect(screen.getByTestId("opacity-value").textContent).toBe(shown);
    }
  });

  it("switches every text to the chosen language and keeps the code", async () => {
    await openMenu();
    // The Spanish texts are a chunk of their own, however slow its first import.
    const switched = new Promise<void>((resolve) => {
      const onChange = (code: string) => {
        if (code !== "es") return;
        i18n.off("languageChanged", onChange);
        resolve();
      };
      i18n.on("languageChanged", onChange);
    });
    fireEvent.change(screen.getByLabelText("Language"), { target: { value: "es" } });
    expect(localStorage.getItem("mox_language")).toBe("es");
    await act(() => switched);
    expect(screen.getAllByText("Ajustes").length).toBeGreaterThan(0);
    expect(screen.getByText("Acerca de Kelvane")).toBeTruthy();
  });

  it("hands the theme choice to the theme store", async () => {
    await openMenu();
    fireEvent.change(screen.getByLabelText("Theme"), { target: { value: "dark" } });
    expect(useThemeStore.getState().theme).toBe("dark");
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    fireEvent.change(screen.getByLabelText("Theme"), { target: { value: "light" } });
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });

  it("opens the product page, or shows its address when the opener fails", async () => {
    await openMenu();
    fireEvent.click(screen.getByText("About Kelvane"));
    await act(flush);
    expect(platform.commands("plugin:opener|open_url")).toEqual([{ url: PRODUCT_PAGE }]);
    expect(platform.commands("plugin:dialog|message")).toEqual([]);

    platform.answers.set("plugin:opener|open_url", () => {
      throw new Error("no browser");
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByText("About Kelvane"));
    await act(flush);
    expect(errors).toHaveBeenCalledWith("Failed to open Kelvane website:", expect.any(Error));
    expect(platform.commands("plugin:dialog|message")).toEqual([{ message: `Please visit: ${PRODUCT_PAGE}` }]);
    // The menu stays open.
    expect(screen.getByText("About Kelvane")).toBeTruthy();
  });
});
