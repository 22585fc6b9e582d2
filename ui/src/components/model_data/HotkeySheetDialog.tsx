import { SlidersHorizontal } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { downloadBlob } from "../../services/download";
import { captureModelIcon } from "../../services/hotkey_sheet/capture_icon";
import { groupSheetHotkeys } from "../../services/hotkey_sheet/grouping";
import { usePdfWorker } from "../../services/hotkey_sheet/pdf_worker_client";
import { FONT_SIZE_OPTIONS, INITIAL_SHEET_SETTINGS, sheetFileName, type PdfJob, type SheetColours, type SheetConfig } from "../../services/hotkey_sheet/sheet";
import { buildHotkeySheetCsv, buildHotkeySheetMarkdown, csvBlob, markdownBlob } from "../../services/hotkey_sheet/text_files";
import { defaultTheme, deleteTheme, loadStoredThemes, saveTheme, themeColours } from "../../services/hotkey_sheet/themes";
import { useModelInfoStore } from "../../stores/model_info_store";
import { Dialog, DialogContent, DialogTrigger } from "../frame/Dialog";
import { useShortNamesSetting } from "../hotkeys/HotkeyButton";
import { HotkeySheetPreview } from "./HotkeySheetPreview";
import { HotkeySheetSettings } from "./HotkeySheetSettings";
import { modelIconAddress } from "./model_icon";

/** The worker's fonts take megabytes: a closed dialog lets them go after this long. */
export const WORKER_IDLE_MS = 1000;

/** The theme list with its selection; every operation keeps web storage in step. */
function useThemes(applyColours: (colours: SheetColours) => void) {
  const { t } = useTranslation();
  const [state, setState] = useState(() => ({
    themes: [defaultTheme(t("preview.defaultTheme")), ...loadStoredThemes()],
    selected: 0 as number | null,
  }));
  const [newName, setNewName] = useState("");
  const save = useCallback((name: string, colours: SheetColours) => {
    if (name.trim() === "") return;
    setState((s) => ({ ...s, themes: saveTheme(s.themes, name, colours) }));
    setNewName("");
  }, []);
  const load = useCallback(
    (index: number) => {
      const theme = state.themes[index];
      if (!theme) return;
      applyColours(themeColours(theme));
      setState((s) => ({ ...s, selected: index }));
    },
    [state.themes, applyColours],
  );
  const remove = useCallback(() => {
    setState((s) => (s.selected === null ? s : deleteTheme(s.themes, s.selected, s.selected)));
  }, []);
  return { ...state, newName, setNewName, save, load, remove };
}

const pickColours = ({ backgroundColor, primaryColor, secondaryColor, triggerColor }: SheetColours): SheetColours => ({
  backgroundColor,
  primaryColor,
  secondaryColor,
  triggerColor,
});

/** Ends the PDF worker once the dialog has stayed closed for a second; reopening in time keeps it. */
function useIdleWorkerEnd(open: boolean, terminate: () => void) {
  useEffect(() => {
    if (open) return;
    const timer = setTimeout(() => {
      console.log("Dialog closed - terminating PDF worker to free memory");
      terminate();
    }, WORKER_IDLE_MS);
    return () => clearTimeout(timer);
  }, [open, terminate]);
}

const TEXT_FILES = {
  markdown: { ending: "md", build: buildHotkeySheetMarkdown, blob: markdownBlob, done: "Markdown generated successfully:", failed: "Failed to generate markdown:" },
  csv: { ending: "csv", build: buildHotkeySheetCsv, blob: csvBlob, done: "CSV generated successfully:", failed: "Failed to generate CSV:" },
};

/** The printable hotkey sheet: preview, layout settings and the PDF, CSV and Markdown downloads. */
export function HotkeySheetDialog({ children }: { children: ReactNode }) {
  const { t, i18n } = useTranslation();
  const [open, setOpen] = useState(false);
  const [shortKeys, setShortKeys] = useShortNamesSetting();
  const [base, setBase] = useState(INITIAL_SHEET_SETTINGS);
  const settings: SheetConfig = useMemo(() => ({ ...base, useShortTriggerKeys: shortKeys }), [base, shortKeys]);
  const onChange = useCallback(
    (patch: Partial<SheetConfig>) => {
      const { useShortTriggerKeys, ...rest } = patch;
      if (useShortTriggerKeys !== undefined) setShortKeys(useShortTriggerKeys);
      if (Object.keys(rest).length > 0) setBase((b) => ({ ...b, ...rest }));
    },
    [setShortKeys],
  );
  const applyColours = useCallback((colours: SheetColours) => setBase((b) => ({ ...b, ...colours })), []);
  const themes = useThemes(applyColours);
  const currentModel = useModelInfoStore((s) => s.currentModel);
  const language = i18n.language;
  // The titles are translated, so the language counts too.
  const groups = useMemo(
    () => groupSheetHotkeys(currentModel, settings.groupingMode),
    [currentModel, settings.groupingMode, language],
  );
  const iconAddress = useMemo(() => modelIconAddress(currentModel), [currentModel]);
  const sheetRef = useRef<HTMLDivElement>(null);
  const worker = usePdfWorker();
  useIdleWorkerEnd(open, worker.terminateWorker);

  // A ref, not the state alone: a second click can land before the state change has rendered.
  const generating = useRef(false);
  const [isGeneratingPDF, setIsGeneratingPDF] = useState(false);
  const generatePDF = useCallback(async () => {
    if (generating.current) return;
    generating.current = true;
    setIsGeneratingPDF(true);
    console.log("Starting PDF generation with Web Worker (with memory cleanup)...");
    try {
      const icon = settings.showModelIcon ? await captureModelIcon(sheetRef.current) : null;
      const job: PdfJob = {
        currentModel,
        groupedHotkeys: [...groups],
        config: settings,
        fontSizeOptions: FONT_SIZE_OPTIONS,
        translations: { noModelLoaded: t("modelInfo.noModelLoaded"), artist: t("preview.artist"), rigger: t("preview.rigger") },
        ...(icon ? { iconDataUrl: icon } : {}),
      };
      const { pdfBlob, filename } = await worker.generatePDF(job);
      downloadBlob(filename, pdfBlob);
      console.log("PDF generated successfully with Web Worker (memory will be cleaned up):", filename);
    } catch (error) {
      console.error("Failed to generate PDF with Web Worker:", error);
    } finally {
      generating.current = false;
      setIsGeneratingPDF(false);
    }
  }, [currentModel, groups, settings, t, worker]);

  const saveText = useCallback(
    (kind: keyof typeof TEXT_FILES) => {
      const file = TEXT_FILES[kind];
      try {
        const name = sheetFileName(currentModel?.name, file.ending);
        downloadBlob(name, file.blob(file.build({ ...settings, model: currentModel, t })));
        console.log(file.done, name);
      } catch (error) {
        console.error(file.failed, error);
      }
    },
    [currentModel, settings, t],
  );
  const generateMarkdown = useCallback(() => saveText("markdown"), [saveText]);
  const generateCsv = useCallback(() => saveText("csv"), [saveText]);

  const { save } = themes;
  const saveCurrentTheme = useCallback(
    () => save(themes.newName, pickColours(settings)),
    [save, themes.newName, settings],
  );

  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogTrigger asChild>{children}</DialogTrigger>
      <DialogContent
        bare
        title={t("modelInfo.preview")}
        description={t("preview.layoutSettings")}
        testId="hotkey-sheet-dialog"
        className="flex w-[90vw]"
      >
        <div className="w-3/4 overflow-x-auto p-4">
          <HotkeySheetPreview
            settings={settings}
            modelName={currentModel?.name ?? null}
            iconAddress={iconAddress}
            groups={groups}
            isGeneratingPDF={isGeneratingPDF}
            generatePDF={generatePDF}
            generateMarkdown={generateMarkdown}
            generateCsv={generateCsv}
            sheetRef={sheetRef}
          />
        </div>
        <aside className="flex w-1/4 flex-col gap-4 border-l border-neutral-200 p-4 dark:border-neutral-700">
          <h3 className="flex items-center gap-2 font-semibold">
            <SlidersHorizontal className="size-4" />
            {t("preview.layoutSettings")}
          </h3>
          <HotkeySheetSettings
            settings={settings}
            onChange={onChange}
            themes={themes.themes}
            selectedTheme={themes.selected}
            newThemeName={themes.newName}
            setNewThemeName={themes.setNewName}
            saveCurrentTheme={saveCurrentTheme}
            loadTheme={themes.load}
            deleteTheme={themes.remove}
          />
        </aside>
      </DialogContent>
    </Dialog>
  );
}
