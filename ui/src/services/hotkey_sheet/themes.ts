// The sheet's colour themes: the default one first, then the user's, kept in web storage.
import { DEFAULT_COLOURS, type SheetColours } from "./sheet";

export const THEMES_KEY = "mox-preview-themes";

export interface SheetTheme extends SheetColours {
  name: string;
  isDefault: boolean;
}

export const defaultTheme = (name: string): SheetTheme => ({ name, ...DEFAULT_COLOURS, isDefault: true });

const isTheme = (v: unknown): v is SheetTheme => {
  const t = v as Partial<SheetTheme> | null;
  return (
    typeof t === "object" &&
    t !== null &&
    typeof t.name === "string" &&
    typeof t.backgroundColor === "string" &&
    typeof t.primaryColor === "string" &&
    typeof t.secondaryColor === "string"
  );
};

/** The stored themes; text that is not a list of themes counts as none. */
export function loadStoredThemes(): SheetTheme[] {
  try {
    const text = localStorage.getItem(THEMES_KEY);
    if (!text) return [];
    const list: unknown = JSON.parse(text);
    return Array.isArray(list) ? list.filter(isTheme).map((t) => ({ ...t, isDefault: false })) : [];
  } catch (error) {
    console.error("Failed to load saved themes:", error);
    return [];
  }
}

function store(themes: SheetTheme[]) {
  try {
    localStorage.setItem(THEMES_KEY, JSON.stringify(themes.filter((t) => !t.isDefault)));
  } catch (error) {
    console.error("Failed to save themes:", error);
  }
}

/** A theme's colours as the settings take them; older themes may lack a trigger colour. */
export const themeColours = (t: SheetTheme): SheetColours => ({
  backgroundColor: t.backgroundColor,
  primaryColor: t.primaryColor,
  secondaryColor: t.secondaryColor,
  triggerColor: t.triggerColor || DEFAULT_COLOURS.triggerColor,
});

export function saveTheme(themes: SheetTheme[], name: string, colours: SheetColours): SheetTheme[] {
  const next = [...themes, { name: name.trim(), ...colours, isDefault: false }];
  store(next);
  return next;
}

/** Removes the theme at `index` unless it is the default; the selection follows the theme it named. */
export function deleteTheme(
  themes: SheetTheme[],
  index: number,
  selected: number | null,
): { themes: SheetTheme[]; selected: number | null } {
  if (!themes[index] || themes[index].isDefault) return { themes, selected };
  const next = themes.filter((_, i) => i !== index);
  store(next);
  if (selected === null || selected === index) return { themes: next, selected: null };
  return { themes: next, selected: index < selected ? selected - 1 : selected };
}
