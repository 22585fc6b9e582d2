import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { oklchToRgb, themePalette } from "../../services/oklch";
import { DEFAULT_THEME_HC, useThemeStore } from "../../stores/theme_store";
import { hexToThemeHueChroma, hsvaToHex, rgbToHsva, themeHCToWheel, type Hsva } from "./theme_color";
import { ThemeColorPicker } from "./ThemeColorPicker";

// The wheel stands in as a button row: each button reports one wheel colour.
const wheelColours: Hsva[] = [];
vi.mock("@uiw/react-color-wheel", () => ({
  default: (props: { color: Hsva; onChange: (c: { hsva: Hsva }) => void }) => {
    wheelColours.push(props.color);
    return (
      <div data-testid="wheel" data-hue={Math.round(props.color.h)}>
        {[0, 120, 240].map((h) => (
          <button key={h} type="button" onClick={() => props.onChange({ hsva: { h, s: 100, v: 80, a: 1 } })}>
            {`hue ${h}`}
          </button>
        ))}
      </div>
    );
  },
}));

describe("theme colour conversions", () => {
  it.each([
    ["#ff0000", 40, 0.37],
    ["#ff69b4", 343.3, 0.37],
    ["#000000", 0, 0],
    ["#808080", null, 0],
  ])("%s gives hue %s and chroma %s", (hex, h, c) => {
    const hc = hexToThemeHueChroma(hex);
    if (h !== null) expect(hc.h).toBeCloseTo(h, 0);
    expect(hc.c).toBeCloseTo(c, 2);
    expect(hc.h).toBeGreaterThanOrEqual(0);
    expect(hc.h).toBeLessThanOrEqual(360);
  });

  it("goes from the wheel to #rrggbb and back", () => {
    expect(hsvaToHex({ h: 0, s: 100, v: 100, a: 1 })).toBe("#ff0000");
    expect(hsvaToHex({ h: 120, s: 100, v: 100, a: 1 })).toBe("#00ff00");
    expect(hsvaToHex({ h: 240, s: 50, v: 100, a: 1 })).toBe("#8080ff");
    expect(rgbToHsva(255, 128, 128)).toMatchObject({ h: 0, v: 100 });
    expect(oklchToRgb(1, 0, 0)).toEqual([255, 255, 255]);
  });

  it("puts the default swatch colour on the wheel at full brightness in its pink hue", () => {
    const wheel = themeHCToWheel(DEFAULT_THEME_HC);
    expect(wheel.v).toBe(100);
    expect(wheel.h).toBeGreaterThan(300);
    expect(wheel.s).toBeGreaterThan(10);
  });
});

describe("theme colour picker", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useThemeStore.getState().resetThemeColor();
    wheelColours.length = 0;
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  function Bound() {
    const { themeHC, setThemeHC, resetThemeColor } = useThemeStore();
    return <ThemeColorPicker themeHC={themeHC} setThemeHC={setThemeHC} resetThemeColor={resetThemeColor} />;
  }

  const open = () => fireEvent.click(screen.getByTestId("theme-swatch"));

  it("stores one colour per 50 ms pause in the picking, however many changes came before", () => {
    const setThemeHC = vi.fn();
    render(<ThemeColorPicker themeHC={DEFAULT_THEME_HC} setThemeHC={setThemeHC} resetThemeColor={() => {}} />);
    open();
    for (const h of [0, 120, 240]) {
      fireEvent.click(screen.getByText(`hue ${h}`));
      act(() => void vi.advanceTimersByTime(30));
    }
    expect(setThemeHC).not.toHaveBeenCalled();
    // The wheel shows each pick at once, at full brightness.
    expect(screen.getByTestId("wheel").dataset.hue).toBe("240");
    expect(wheelColours.at(-1)?.v).toBe(100);
    act(() => void vi.advanceTimersByTime(20));
    expect(setThemeHC).toHaveBeenCalledTimes(1);
    expect(setThemeHC).toHaveBeenCalledWith(hexToThemeHueChroma("#0000ff"));
  });

  it("a reset moves the wheel back and rewrites the palette for the default colour", () => {
    render(<Bound />);
    open();
    fireEvent.click(screen.getByText("hue 120"));
    act(() => void vi.advanceTimersByTime(200));
    expect(useThemeStore.getState().themeHC).toEqual(hexToThemeHueChroma("#00ff00"));
    fireEvent.click(screen.getByRole("button", { name: "Reset to default color" }));
    expect(useThemeStore.getState().themeHC).toEqual(DEFAULT_THEME_HC);
    expect(screen.getByTestId("wheel").dataset.hue).toBe(String(Math.round(themeHCToWheel(DEFAULT_THEME_HC).h)));
    for (const [name, value] of Object.entries(themePalette(DEFAULT_THEME_HC)))
      expect(document.documentElement.style.getPropertyValue(name)).toBe(value);
  });

  it("keeps the wheel where the user put it while the picked colour is stored", () => {
    render(<Bound />);
    open();
    fireEvent.click(screen.getByText("hue 120"));
    act(() => void vi.advanceTimersByTime(50));
    // The stored colour's own wheel position differs; the pick must not jump to it.
    expect(screen.getByTestId("wheel").dataset.hue).toBe("120");
  });
});
