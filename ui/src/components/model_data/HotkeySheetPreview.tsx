import { Download, FileText, Loader2, Table } from "lucide-react";
import { memo, useState, type Ref } from "react";
import { useTranslation } from "react-i18next";
import { fontSizeFor, rowName, sheetTriggerLabel, type GroupedHotkeys, type SheetConfig, type SheetHotkey } from "../../services/hotkey_sheet/sheet";

const SHEET_WIDTH = 720;
const SHEET_SIDES = 48;
const COLUMN_GAP = 16;
const ICON_PX: Record<string, number> = { s: 120, m: 150, l: 180 };

/** The connector's em dashes between a name and its keys, sized by an estimate of both widths. */
export function connectorDashes(name: string, label: string, columns: number, hotkeySize: number, triggerSize: number): number {
  const w = (SHEET_WIDTH - SHEET_SIDES - COLUMN_GAP * (columns - 1)) / columns;
  const n = name.length * 0.5 * hotkeySize;
  const l = label.length * 0.6 * triggerSize;
  return Math.max(3, Math.floor(Math.max(0, w - n - l - 16) / (0.6 * triggerSize)) - 2);
}

export interface HotkeySheetPreviewProps {
  settings: SheetConfig;
  modelName: string | null;
  iconAddress: string | null;
  groups: GroupedHotkeys;
  isGeneratingPDF: boolean;
  generatePDF: () => void;
  generateMarkdown: () => void;
  generateCsv: () => void;
  sheetRef: Ref<HTMLDivElement>;
}

function SheetIcon({ address, size, alt }: { address: string; size: number; alt: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === address) return null;
  return (
    <img
      src={address}
      alt={alt}
      onError={() => setFailed(address)}
      className="mb-6 rounded-full object-cover"
      style={{ width: size, height: size }}
    />
  );
}

function Row({ row, s, sizes }: { row: SheetHotkey; s: SheetConfig; sizes: ReturnType<typeof fontSizeFor> }) {
  const name = rowName(row);
  const label = sheetTriggerLabel(row, s.useShortTriggerKeys);
  return (
    <div data-testid="sheet-row" className="flex items-center p-2" onClick={() => console.log("Preview hotkey clicked:", row)}>
      <span style={{ fontWeight: 500, fontSize: sizes.hotkeySize, color: s.secondaryColor }}>{name}</span>
      {label && (
        <>
          <span
            aria-hidden
            className="mx-2 flex-1 overflow-hidden whitespace-nowrap text-center font-mono"
            style={{ fontSize: sizes.triggerSize, color: s.triggerColor, opacity: s.showConnectorLines ? 0.6 : 0 }}
          >
            {s.showConnectorLines ? "—".repeat(connectorDashes(name, label, s.columnCount, sizes.hotkeySize, sizes.triggerSize)) : ""}
          </span>
          <span data-testid="sheet-trigger" className="shrink-0 px-1 py-0.5 font-mono" style={{ fontSize: sizes.triggerSize, color: s.triggerColor }}>
            {label}
          </span>
        </>
      )}
    </div>
  );
}

function PreviewView(props: HotkeySheetPreviewProps) {
  const { t } = useTranslation();
  const s = props.settings;
  const sizes = fontSizeFor(s.selectedFontSize);
  const detail = Math.max(sizes.triggerSize - 2, 12);
  const name = props.modelName || t("modelInfo.noModelLoaded");
  const actions: Array<[string, string, () => void, JSX.Element, boolean]> = [
    [
      "download-pdf",
      props.isGeneratingPDF ? t("preview.generating") : t("preview.downloadPDF"),
      props.generatePDF,
      props.isGeneratingPDF ? <Loader2 className="size-4 animate-spin" /> : <Download className="size-4" />,
      props.isGeneratingPDF,
    ],
    ["download-csv", t("preview.downloadCsv"), props.generateCsv, <Table className="size-4" />, false],
    ["download-markdown", t("preview.downloadMarkdown"), props.generateMarkdown, <FileText className="size-4" />, false],
  ];
  return (
    <div className="relative flex justify-center">
      <div className="absolute right-2 top-2 z-10 flex flex-col gap-1">
        {actions.map(([id, tip, run, glyph, disabled]) => (
          <button key={id} type="button" data-testid={id} title={tip} aria-label={tip} disabled={disabled} onClick={run} className="rounded-md bg-theme-500 p-1.5 text-white shadow disabled:opacity-60">
            {glyph}
          </button>
        ))}
      </div>
      <div
        ref={props.sheetRef}
        data-testid="hotkey-sheet"
        className="my-8 rounded-[10px] border border-neutral-200 px-12 py-8 shadow-lg dark:border-neutral-600"
        style={{ width: SHEET_WIDTH, minHeight: 1018, background: s.backgroundColor, fontFamily: "NotoSansJP-Regular, sans-serif" }}
      >
        <header className="flex flex-col items-center text-center">
          {s.showModelIcon && props.iconAddress && <SheetIcon address={props.iconAddress} size={ICON_PX[s.modelIconSize] ?? 180} alt={`${name} icon`} />}
          <h2 style={{ fontSize: sizes.titleSize, fontWeight: 700, color: s.primaryColor, marginBottom: 8 }}>{name}</h2>
          <div className="flex flex-col gap-1" style={{ fontSize: detail, color: s.secondaryColor }}>
            {s.artist && (
              <p>
                <b>{`${t("preview.artist")}:`}</b> {s.artist}
              </p>
            )}
            {s.rigger && (
              <p>
                <b>{`${t("preview.rigger")}:`}</b> {s.rigger}
              </p>
            )}
            {s.date && <p>{s.date}</p>}
          </div>
          <hr className="mt-4 w-full border-0" style={{ height: 1, background: s.primaryColor }} />
        </header>
        <div className="mt-6 flex flex-col gap-6">
          {props.groups.size === 0 && (
            <p className="text-center" style={{ fontSize: 18, color: s.primaryColor }}>
              {t("modelInfo.noHotkeysFound")}
            </p>
          )}
          {[...props.groups].map(([title, rows]) => (
            <section key={title} data-testid="sheet-group">
              <h3 style={{ fontSize: sizes.groupTitleSize, fontWeight: 700, color: s.primaryColor }}>
                {title}
                {s.showGroupNumbers && <span style={{ fontSize: 14, fontWeight: 400, opacity: 0.7 }}>{` (${rows.length})`}</span>}
              </h3>
              <div className="grid gap-4" style={{ gridTemplateColumns: `repeat(${s.columnCount}, minmax(0, 1fr))` }}>
                {rows.map((row, i) => (
                  <Row key={`${row.hotkeyID}:${i}`} row={row} s={s} sizes={sizes} />
                ))}
              </div>
            </section>
          ))}
        </div>
      </div>
    </div>
  );
}

/** The printable sheet as the PDF reproduces it, with the three download buttons beside it. */
export const HotkeySheetPreview = memo(PreviewView);
