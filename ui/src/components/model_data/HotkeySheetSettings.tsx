import { Save, Trash2 } from "lucide-react";
import { memo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { SheetColours, SheetConfig, SizeId } from "../../services/hotkey_sheet/sheet";
import type { SheetTheme } from "../../services/hotkey_sheet/themes";

export type SheetSettingsValues = SheetConfig;

export interface HotkeySheetSettingsProps {
  settings: SheetSettingsValues;
  onChange: (patch: Partial<SheetSettingsValues>) => void;
  themes: SheetTheme[];
  selectedTheme: number | null;
  newThemeName: string;
  setNewThemeName: (name: string) => void;
  saveCurrentTheme: () => void;
  loadTheme: (index: number) => void;
  deleteTheme: () => void;
}

const SIZES: Array<[SizeId, string]> = [
  ["s", "S"],
  ["m", "M"],
  ["l", "L"],
];
const COLOUR_ROWS: Array<[keyof SheetColours, string, string]> = [
  ["backgroundColor", "preview.backgroundColor", "#ffffff"],
  ["primaryColor", "preview.primaryColor", "#2c3e50"],
  ["secondaryColor", "preview.secondaryColor", "#7f8c8d"],
  ["triggerColor", "preview.triggerColor", "#6b7280"],
];

const field = "w-full rounded-md border border-neutral-300 bg-white px-2 py-1 text-sm dark:border-neutral-600 dark:bg-neutral-900";

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h4 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{title}</h4>
      {children}
    </section>
  );
}

function Check(props: { label: string; checked: boolean; onChange: (v: boolean) => void; name: string }) {
  return (
    <label className="flex items-center gap-2 text-sm">
      <input type="checkbox" name={props.name} checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
      {props.label}
    </label>
  );
}

function SizeSelect(props: { name: string; label: string; value: SizeId; onChange: (v: SizeId) => void }) {
  return (
    <select aria-label={props.label} name={props.name} className={field} value={props.value} onChange={(e) => props.onChange(e.target.value as SizeId)}>
      {SIZES.map(([id, label]) => (
        <option key={id} value={id}>
          {label}
        </option>
      ))}
    </select>
  );
}

const Dots = ({ theme }: { theme: SheetTheme }) => (
  <span className="inline-flex gap-0.5">
    {[theme.backgroundColor, theme.primaryColor, theme.secondaryColor, theme.triggerColor || "#6b7280"].map((c, i) => (
      <span key={i} className="size-2.5 rounded-full border border-neutral-300" style={{ background: c }} />
    ))}
  </span>
);

function ThemePicker(props: HotkeySheetSettingsProps) {
  const { t } = useTranslation();
  const selected = props.selectedTheme === null ? undefined : props.themes[props.selectedTheme];
  const isDefault = selected?.isDefault ?? false;
  return (
    <div className="flex items-center gap-2">
      <select
        aria-label={t("preview.loadSavedTheme")}
        name="theme"
        className={field}
        value={props.selectedTheme === null ? "" : String(props.selectedTheme)}
        onChange={(e) => e.target.value !== "" && props.loadTheme(Number(e.target.value))}
      >
        <option value="" disabled>
          {t("preview.loadThemePlaceholder")}
        </option>
        {props.themes.map((theme, i) => (
          <option key={i} value={i}>
            {theme.name}
          </option>
        ))}
      </select>
      {selected && <Dots theme={selected} />}
      <button
        type="button"
        aria-label={isDefault ? t("preview.cannotDeleteDefaultTheme") : t("preview.deleteTheme")}
        title={isDefault ? t("preview.cannotDeleteDefaultTheme") : t("preview.deleteTheme")}
        disabled={!selected || isDefault}
        onClick={props.deleteTheme}
        className="rounded-md bg-red-500 p-1.5 text-white disabled:opacity-40"
      >
        <Trash2 className="size-4" />
      </button>
    </div>
  );
}

function SettingsView(props: HotkeySheetSettingsProps) {
  const { t } = useTranslation();
  const { settings: s, onChange } = props;
  const canSave = props.newThemeName.trim() !== "";
  return (
    <div data-testid="sheet-settings" className="flex flex-col gap-4">
      <Section title={t("preview.groupBy")}>
        <select aria-label={t("preview.groupBy")} name="groupingMode" className={field} value={s.groupingMode} onChange={(e) => onChange({ groupingMode: e.target.value as SheetConfig["groupingMode"] })}>
          <option value="folder">{t("preview.folder")}</option>
          <option value="type">{t("preview.type")}</option>
        </select>
      </Section>
      <div className="grid grid-cols-2 gap-2">
        <Section title={t("preview.columns")}>
          <select aria-label={t("preview.columns")} name="columnCount" className={field} value={s.columnCount} onChange={(e) => onChange({ columnCount: Number(e.target.value) })}>
            {[1, 2, 3, 4].map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
        </Section>
        <Section title={t("preview.font")}>
          <SizeSelect name="selectedFontSize" label={t("preview.font")} value={s.selectedFontSize} onChange={(v) => onChange({ selectedFontSize: v })} />
        </Section>
      </div>
      <Section title={t("preview.displayOptions")}>
        <div className="flex items-center gap-2">
          <Check name="showModelIcon" label={t("preview.modelIcon")} checked={s.showModelIcon} onChange={(v) => onChange({ showModelIcon: v })} />
          {s.showModelIcon && (
            <div className="w-16">
              <SizeSelect name="modelIconSize" label={t("preview.modelIconSize")} value={s.modelIconSize} onChange={(v) => onChange({ modelIconSize: v })} />
            </div>
          )}
        </div>
        <Check name="showGroupNumbers" label={t("preview.groupNumbers")} checked={s.showGroupNumbers} onChange={(v) => onChange({ showGroupNumbers: v })} />
        <Check name="showConnectorLines" label={t("preview.connectorLines")} checked={s.showConnectorLines} onChange={(v) => onChange({ showConnectorLines: v })} />
        <Check name="useShortTriggerKeys" label={t("settings.shortTriggerKeys")} checked={s.useShortTriggerKeys} onChange={(v) => onChange({ useShortTriggerKeys: v })} />
      </Section>
      <Section title={t("preview.modelDetails")}>
        {(
          [
            ["artist", "preview.artist", "preview.artistPlaceholder"],
            ["rigger", "preview.rigger", "preview.riggerPlaceholder"],
            ["date", "preview.customText", "preview.customTextPlaceholder"],
          ] as const
        ).map(([key, label, placeholder]) => (
          <label key={key} className="flex flex-col gap-1 text-sm">
            {t(label)}
            <input name={key} className={field} value={s[key]} placeholder={t(placeholder)} onChange={(e) => onChange({ [key]: e.target.value })} />
          </label>
        ))}
      </Section>
      <Section title={t("preview.colorSettings")}>
        <span className="text-sm">{t("preview.loadSavedTheme")}</span>
        <ThemePicker {...props} />
        {COLOUR_ROWS.map(([key, label, placeholder]) => (
          <label key={key} className="flex flex-col gap-1 text-sm">
            {t(label)}
            <span className="flex items-center gap-2">
              <input type="color" aria-label={t(label)} value={/^#[0-9a-f]{6}$/i.test(s[key]) ? s[key] : "#000000"} onChange={(e) => onChange({ [key]: e.target.value })} className="h-7 w-10 shrink-0" />
              <input name={key} aria-label={`${t(label)} text`} className={field} value={s[key]} placeholder={placeholder} onChange={(e) => onChange({ [key]: e.target.value })} />
            </span>
          </label>
        ))}
        <span className="text-sm">{t("preview.saveCurrentTheme")}</span>
        <div className="flex items-center gap-2">
          <input
            name="newThemeName"
            className={field}
            value={props.newThemeName}
            placeholder={t("preview.themeNamePlaceholder")}
            onChange={(e) => props.setNewThemeName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && canSave) props.saveCurrentTheme();
            }}
          />
          <button type="button" disabled={!canSave} onClick={props.saveCurrentTheme} className="flex items-center gap-1 rounded-md bg-theme-500 px-2 py-1 text-sm text-white disabled:opacity-40">
            <Save className="size-4" />
            {t("preview.save")}
          </button>
        </div>
      </Section>
    </div>
  );
}

/** The sheet dialog's settings column; redrawn only when its properties change. */
export const HotkeySheetSettings = memo(SettingsView);
