// The theme's colours as numbers: the palette of one hue and chroma in OKLCH, and OKLCH as sRGB.

export interface ThemeHC {
  h: number;
  c: number;
}

// Lightness as a factor of the base with its bound, and chroma factor, per palette step.
const STEPS: Array<[step: number, lightness: (b: number) => number, chroma: number]> = [
  [50, (b) => Math.min(0.97, b * 1.48), 0.06],
  [100, (b) => Math.min(0.94, b * 1.44), 0.12],
  [200, (b) => Math.min(0.9, b * 1.37), 0.25],
  [300, (b) => Math.min(0.82, b * 1.25), 0.5],
  [400, (b) => Math.min(0.72, b * 1.1), 0.84],
  [500, (b) => b, 1],
  [600, (b) => Math.max(0.2, b * 0.9), 1.03],
  [700, (b) => Math.max(0.15, b * 0.8), 0.93],
  [800, (b) => Math.max(0.12, b * 0.7), 0.78],
  [900, (b) => Math.max(0.1, b * 0.62), 0.64],
  [950, (b) => Math.max(0.08, b * 0.43), 0.45],
];

/** sRGB channels 0..255 of oklch(l c h), gamut-clipped. */
export function oklchToRgb(l: number, c: number, h: number): [number, number, number] {
  const rad = (h * Math.PI) / 180;
  const a = c * Math.cos(rad);
  const b = c * Math.sin(rad);
  const l_ = (l + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m_ = (l - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s_ = (l - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const linear = [
    4.0767416621 * l_ - 3.3077115913 * m_ + 0.2309699292 * s_,
    -1.2684380046 * l_ + 2.6097574011 * m_ - 0.3413193965 * s_,
    -0.0041960863 * l_ - 0.7034186147 * m_ + 1.707614701 * s_,
  ];
  const gamma = (x: number) => (x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055);
  return linear.map((x) => Math.round(Math.min(1, Math.max(0, gamma(Math.min(1, Math.max(0, x))))) * 255)) as [number, number, number];
}

/** An OKLCH colour as sRGB #rrggbb, each channel clamped to the gamut. */
export function oklchToHex(l: number, c: number, h: number): string {
  return `#${oklchToRgb(l, c, h).map((x) => x.toString(16).padStart(2, "0")).join("")}`;
}

/** One step of the palette as OKLCH lightness, chroma and hue. */
export function themeStep({ h, c }: ThemeHC, step: number): { l: number; c: number; h: number } {
  const hue = ((h % 360) + 360) % 360;
  const chroma = Math.min(0.37, Math.max(0, c));
  const [, l, k] = STEPS.find(([s]) => s === step) ?? STEPS[5];
  return { l: l(0.656), c: chroma * k, h: hue };
}

/** The eleven "--theme-{step}" values of one hue and chroma. */
export function themePalette(hc: ThemeHC): Record<string, string> {
  return Object.fromEntries(
    STEPS.map(([step]) => {
      const { l, c, h } = themeStep(hc, step);
      return [`--theme-${step}`, `oklch(${l} ${c} ${h})`];
    }),
  );
}
