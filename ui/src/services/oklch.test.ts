import { describe, expect, it } from "vitest";
import { oklchToHex } from "./oklch";

describe("oklchToHex", () => {
  it.each([
    [[1, 0, 0], "#ffffff"],
    [[0, 0, 0], "#000000"],
    [[0.205, 0, 0], "#171717"],
    [[0.62796, 0.25768, 29.2339], "#ff0000"],
    [[0.86644, 0.29483, 142.4953], "#00ff00"],
    // Past the gamut: each channel clamped, never a wrapped or negative byte.
    [[0.9, 0.4, 150], "#00ff00"],
  ] as const)("oklch(%j) is %s", ([l, c, h], hex) => {
    expect(oklchToHex(l, c, h)).toBe(hex);
  });
});
