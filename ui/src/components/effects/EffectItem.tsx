import { ChevronDown, Star } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Switch } from "../ConnectionControls";
import { configEntries, effectId, pickedColor, shownValue, type ConfigEntry, type Effect } from "./effects_logic";

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function EffectItem(props: {
  effect: Effect;
  isOn: boolean;
  isOpen: boolean;
  isFavorite: boolean;
  isConnected: boolean;
  onToggleOpen: () => void;
  onToggleFavorite: () => void;
  onSwitch: (on: boolean) => void;
  onSetting: (entry: ConfigEntry, value: string) => void;
}) {
  const { t } = useTranslation();
  const { effect, isOn } = props;
  const name = text(effect.explanation);
  const disabled = !props.isConnected || !isOn;
  return (
    <div className="rounded-xl bg-white shadow-sm dark:bg-neutral-800" data-effect={effectId(effect)} data-on={isOn ? "true" : "false"}>
      <div className="flex cursor-pointer items-center gap-2 p-3" onClick={props.onToggleOpen} data-testid="effect-header">
        <span className={`size-2 rounded-full ${isOn ? "bg-green-500" : "bg-neutral-400"}`} />
        <span className="min-w-0 flex-1 truncate font-medium" data-testid="effect-title">
          {name}
        </span>
        <button
          type="button"
          title={props.isFavorite ? t("vfx.removeFromFavorites") : t("vfx.addToFavorites")}
          aria-label={props.isFavorite ? t("vfx.removeFromFavorites") : t("vfx.addToFavorites")}
          aria-pressed={props.isFavorite}
          onClick={(e) => {
            e.stopPropagation();
            props.onToggleFavorite();
          }}
        >
          <Star className={`size-4 ${props.isFavorite ? "fill-yellow-400 text-yellow-400" : ""}`} />
        </button>
        <div className="flex items-center gap-2" onClick={(e) => e.stopPropagation()}>
          <Switch checked={isOn} disabled={!props.isConnected} onChange={props.onSwitch} label={name} />
          {effect.effectIsRestricted === true && <span className="rounded bg-amber-100 px-1.5 text-xs text-amber-800">{t("vfx.restricted")}</span>}
        </div>
        <ChevronDown className={`size-4 transition-transform ${props.isOpen ? "rotate-180" : ""}`} />
      </div>
      {props.isOpen && (
        <div className={`grid grid-cols-1 gap-3 border-t p-3 md:grid-cols-2 lg:grid-cols-3 ${isOn ? "" : "opacity-50"}`} data-testid="effect-body">
          {configEntries(effect).map((entry, i) => (
            <ConfigControl key={text(entry.enumID) || i} entry={entry} disabled={disabled} onChange={(v) => props.onSetting(entry, v)} />
          ))}
        </div>
      )}
    </div>
  );
}

/** A text field that follows the reported value but keeps what is being typed. */
function useTypedText(reported: string) {
  const [value, setValue] = useState(reported);
  useEffect(() => setValue(reported), [reported]);
  return [value, setValue] as const;
}

function ConfigControl(props: { entry: ConfigEntry; disabled: boolean; onChange: (value: string) => void }) {
  const { entry, disabled, onChange } = props;
  const label = text(entry.explanation);
  const value = shownValue(entry);
  const [typed, setTyped] = useTypedText(String(value));
  const field = (extra: Record<string, unknown> = {}) => (
    <input
      aria-label={label}
      disabled={disabled}
      value={typed}
      onChange={(e) => {
        setTyped(e.target.value);
        onChange(e.target.value);
      }}
      className="w-full rounded border px-2 py-1 text-sm"
      {...extra}
    />
  );
  const row = (control: React.ReactNode, badge?: string) => (
    <label className="flex flex-col gap-1 text-sm" data-config={text(entry.enumID)}>
      <span className="flex items-center justify-between">
        {label}
        {badge !== undefined && <span className="rounded bg-neutral-100 px-1.5 font-mono text-xs dark:bg-neutral-700">{badge}</span>}
      </span>
      {control}
    </label>
  );
  switch (entry.type) {
    case "Float": {
      const max = typeof entry.floatMax === "number" ? entry.floatMax : 1;
      const min = typeof entry.floatMin === "number" ? entry.floatMin : 0;
      const n = value as number;
      return row(
        <input type="range" aria-label={label} disabled={disabled} min={min} max={max} step={max === 1 ? 0.01 : 1} value={n} onChange={(e) => onChange(e.target.value)} />,
        n.toFixed(2),
      );
    }
    case "Int":
      return row(field({ type: "number", min: entry.intMin, max: entry.intMax }));
    case "Bool":
      return row(<Switch checked={value as boolean} disabled={disabled} onChange={(on) => onChange(on ? "true" : "false")} label={label} />);
    case "Color": {
      const current = value as string;
      return row(
        <div className="flex items-center gap-2">
          <input
            type="color"
            aria-label={`${label} colour`}
            disabled={disabled}
            value={`#${(current || "FFFFFF").slice(0, 6)}`}
            onChange={(e) => onChange(pickedColor(e.target.value, current, entry.colorHasAlpha === true))}
          />
          {field({ placeholder: "RRGGBBAA" })}
        </div>,
      );
    }
    case "String":
    case "SceneItem":
      return row(field());
    default:
      return null;
  }
}
