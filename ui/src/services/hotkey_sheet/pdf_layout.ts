// Draws the hotkey sheet with jsPDF: millimetres for lengths, points for font sizes. Runs in the
// PDF worker; takes the writer's constructor so tests can drive it without a worker.
import type { jsPDF as JsPdf, jsPDFOptions } from "jspdf";
import {
  fontSizeFor,
  modelNamesIcon,
  rowName,
  sheetFileName,
  sheetTriggerLabel,
  shownText,
  type PdfJob,
  type SizeId,
} from "./sheet";

export const PAGE_WIDTH = 210;
export const MIN_PAGE_HEIGHT = 297;
/** PDF viewers refuse pages past 14 400 units (about 5 080 mm); a taller sheet is broken into pages. */
export const MAX_PAGE_HEIGHT = 5000;
const SIDE = 12.7;
const TOP = 8.5;
const BOTTOM = 10;
const CONTENT_WIDTH = 184.6;
const COLUMN_GAP = 8;

export const REGULAR_FONT = "NotoSansJP-Regular";
export const BOLD_FONT = "NotoSansJP-Bold";

type Rgb = [number, number, number];
type Face = [name: string, style: string];

/** Six hex digits, with or without "#"; anything else is black. */
export function parseColour(text: string): Rgb {
  const m = /^#?([0-9a-f]{6})$/i.exec(text);
  if (!m) return [0, 0, 0];
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export const iconSizeMm = (size: SizeId | string) => (size === "s" ? 30 : size === "m" ? 40 : 50);

const detailSize = (triggerSize: number) => Math.max(triggerSize - 2, 12);

function detailCount(job: PdfJob) {
  const { artist, rigger, date } = job.config;
  return [artist, rigger, date].filter((v) => v !== "").length;
}

/** The sheet's height in mm as one page would need it. */
export function estimateSheetHeight(job: PdfJob): number {
  const { config } = job;
  const size = fontSizeFor(config.selectedFontSize, job.fontSizeOptions);
  let e = TOP;
  if (config.showModelIcon && modelNamesIcon(job.currentModel)) e += iconSizeMm(config.modelIconSize);
  e += 16;
  e += Math.ceil(0.35 * size.titleSize) + 4;
  const n = detailCount(job);
  if (n > 0) e += n * (Math.ceil(0.35 * detailSize(size.triggerSize)) + 3) + 16;
  e += 20;
  for (const [, rows] of job.groupedHotkeys) {
    e += Math.ceil(0.4 * size.groupTitleSize) + 4;
    e += Math.ceil(rows.length / config.columnCount) * rowHeight(size.hotkeySize, size.triggerSize);
    e += Math.ceil(0.3 * size.groupTitleSize) + 6;
  }
  return e + 10;
}

const rowHeight = (hotkeySize: number, triggerSize: number) => 0.5 * Math.max(hotkeySize, triggerSize) + 4;

type PdfConstructor = new (options: jsPDFOptions) => JsPdf;

/** Draws the sheet: one page of max(estimate, A4) unless that passes the viewers' limit. */
export function drawHotkeySheet(JsPDF: PdfConstructor, job: PdfJob): { doc: JsPdf; filename: string } {
  const { config } = job;
  const size = fontSizeFor(config.selectedFontSize, job.fontSizeOptions);
  const estimate = estimateSheetHeight(job);
  const heightFor = (remaining: number) => Math.min(MAX_PAGE_HEIGHT, Math.max(remaining, MIN_PAGE_HEIGHT));

  let pageHeight = heightFor(estimate);
  const doc = new JsPDF({ orientation: "portrait", unit: "mm", format: [PAGE_WIDTH, pageHeight] });
  const background = parseColour(config.backgroundColor);
  const fillPage = () => {
    doc.setFillColor(...background);
    doc.rect(0, 0, PAGE_WIDTH, pageHeight, "F");
  };

  let regular: Face = [REGULAR_FONT, "normal"];
  let bold: Face = [BOLD_FONT, "normal"];
  // jsPDF keeps its previous font, with a console line, when it does not know the one asked for.
  try {
    doc.setFont(...regular);
    if (doc.getFont().fontName !== REGULAR_FONT) throw new Error(`${REGULAR_FONT} is not registered`);
  } catch (error) {
    console.warn("Failed to set NotoSansJP font, using default:", error);
    regular = ["helvetica", "normal"];
    bold = ["helvetica", "bold"];
    doc.setFont(...regular);
  }
  const use = (face: Face, pt: number, colour: string) => {
    doc.setFont(...face);
    doc.setFontSize(pt);
    doc.setTextColor(...parseColour(colour));
  };

  fillPage();
  let y = TOP;
  // Height drawn on earlier pages, so the next page is sized by what the estimate still expects.
  let consumed = 0;
  const ensureRoom = (needed: number) => {
    if (y + needed <= pageHeight - BOTTOM || y === TOP) return;
    consumed += y - TOP;
    pageHeight = heightFor(estimate - consumed);
    doc.addPage([PAGE_WIDTH, pageHeight], "portrait");
    fillPage();
    y = TOP;
  };

  if (config.showModelIcon && modelNamesIcon(job.currentModel)) {
    const s = iconSizeMm(config.modelIconSize);
    if (job.iconDataUrl) {
      try {
        console.log(`Adding rasterized circular icon to PDF (${s}mm - ${config.modelIconSize.toUpperCase()})`);
        doc.addImage(job.iconDataUrl, "PNG", (PAGE_WIDTH - s) / 2, y, s, s);
      } catch (error) {
        console.warn("Failed to add rasterized icon:", error);
      }
    }
    y += s;
  }

  y += 16;
  use(bold, size.titleSize, config.primaryColor);
  doc.text(shownText(job.currentModel?.name || job.translations.noModelLoaded), PAGE_WIDTH / 2, y, { align: "center" });
  y += Math.ceil(0.2 * size.titleSize) + 4;

  if (detailCount(job) > 0) {
    const d = detailSize(size.triggerSize);
    const step = Math.ceil(0.35 * d) + 3;
    const labelled = (label: string, value: string) => {
      const head = `${label}: `;
      use(bold, d, config.secondaryColor);
      const left = PAGE_WIDTH / 2 - doc.getTextWidth(head + value) / 2;
      doc.text(head, left, y);
      const headWidth = doc.getTextWidth(head);
      use(regular, d, config.secondaryColor);
      doc.text(value, left + headWidth, y);
      y += step;
    };
    if (config.artist) labelled(job.translations.artist, config.artist);
    if (config.rigger) labelled(job.translations.rigger, config.rigger);
    if (config.date) {
      use(regular, d, config.secondaryColor);
      doc.text(config.date, PAGE_WIDTH / 2, y, { align: "center" });
      y += step;
    }
  }

  doc.setDrawColor(...parseColour(config.primaryColor));
  doc.setLineWidth(0.2);
  doc.line(SIDE, y + 2, PAGE_WIDTH - SIDE, y + 2);
  y += 16;

  const columns = config.columnCount;
  const w = (CONTENT_WIDTH - COLUMN_GAP * (columns - 1)) / columns;
  const r = rowHeight(size.hotkeySize, size.triggerSize);
  const titleStep = Math.ceil(0.4 * size.groupTitleSize) + 4;

  for (const [title, rows] of job.groupedHotkeys) {
    ensureRoom(titleStep + r);
    use(bold, size.groupTitleSize, config.primaryColor);
    doc.text(title, SIDE, y);
    if (config.showGroupNumbers) {
      const after = SIDE + doc.getTextWidth(title);
      use(regular, Math.max(size.groupTitleSize - 8, 10), config.secondaryColor);
      doc.text(` (${rows.length})`, after, y);
    }
    y += titleStep;

    rows.forEach((row, index) => {
      const column = index % columns;
      if (column === 0) ensureRoom(r);
      const cell = SIDE + column * (w + COLUMN_GAP);
      const x = cell + 4;
      const name = rowName(row);
      use(regular, size.hotkeySize, config.secondaryColor);
      doc.text(name, x, y, { maxWidth: 0.6 * w });
      const label = sheetTriggerLabel(row, config.useShortTriggerKeys);
      if (label) {
        if (config.showConnectorLines) {
          const nameWidth = doc.getTextWidth(name);
          use(regular, size.triggerSize, config.triggerColor);
          const labelWidth = doc.getTextWidth(label);
          const dash = doc.getTextWidth("—");
          const gap = w - nameWidth - labelWidth - 10;
          if (gap > 5) doc.text("—".repeat(Math.max(3, Math.floor(gap / dash) - 2)), x + nameWidth + 3, y);
        }
        use(regular, size.triggerSize, config.triggerColor);
        doc.text(label, cell + w - 5, y, { align: "right", maxWidth: 0.35 * w });
      }
      if (column === columns - 1) y += r;
    });
    if (rows.length % columns !== 0) y += r;
    y += Math.ceil(0.3 * size.groupTitleSize) + 6;
  }

  return { doc, filename: sheetFileName(job.currentModel?.name, "pdf") };
}
