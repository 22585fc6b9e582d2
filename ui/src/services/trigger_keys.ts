// The text of a hotkey's key chip, with VTube Studio's key names or their short forms.

export interface HotkeyTriggers {
  Trigger1?: string;
  Trigger2?: string;
  Trigger3?: string;
  ScreenButton?: unknown;
}

export const SHORT_TRIGGER_KEYS_KEY = "mox_use_short_trigger_keys";

const SHORT_NAMES: Record<string, string> = {
  LeftMouseButton: "L-Click",
  RightMouseButton: "R-Click",
  MiddleMouseButton: "M-Click",
  CapsLock: "CAPSLK",
  Escape: "Esc",
  Print: "PrtSc",
  Delete: "Del",
  PageUp: "PgUp",
  PageDown: "PgDn",
  LeftWindows: "L-Win",
  RightWindows: "R-Win",
  Multiply: "*",
  Add: "+",
  Subtract: "-",
  Decimal: ".",
  Divide: "/",
  NumLock: "NumLK",
  ScrollLock: "ScrLk",
  LeftShift: "L-Shift",
  RightShift: "R-Shift",
  LeftControl: "L-Ctrl",
  RightControl: "R-Ctrl",
};
for (let d = 0; d <= 9; d++) {
  SHORT_NAMES[`N${d}`] = String(d);
  SHORT_NAMES[`Numpad${d}`] = `Num${d}`;
}

// Key names come from model files: "constructor" is a name, not the object's own function.
export const shortKeyName = (name: string) => (Object.hasOwn(SHORT_NAMES, name) ? SHORT_NAMES[name] : name);

export function formatTriggerKeys(
  trigger1: string | undefined,
  trigger2: string | undefined,
  trigger3: string | undefined,
  useShortNames: boolean,
): string {
  return [trigger1, trigger2, trigger3]
    .filter((t): t is string => typeof t === "string" && t.trim() !== "")
    .map((t) => (useShortNames ? shortKeyName(t) : t))
    .join(" + ");
}

export function readShortNamesPreference(): boolean {
  try {
    return localStorage.getItem(SHORT_TRIGGER_KEYS_KEY) === "true";
  } catch {
    return false;
  }
}
