import { Filter, FolderOpen, Printer, User } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { entryFromModelHotkey, type BoardHotkey } from "../../services/hotkey_board";
import { moxService } from "../../services/mox_service";
import type { HotkeyTriggers } from "../../services/trigger_keys";
import { useFolderSettingsStore } from "../../stores/folder_settings_store";
import { getModelHotkeys, useModelInfoStore, type ModelHotkey } from "../../stores/model_info_store";
import { useMoxConnectionStore } from "../../services/mox_connection_state";
import { HotkeyButton } from "../hotkeys/HotkeyButton";
import { HotkeySheetDialog } from "./HotkeySheetDialog";
import { modelIconAddress } from "./model_icon";

const ALL = Symbol("all");
type FolderFilter = typeof ALL | string;

const folderText = (h: ModelHotkey) => (typeof h.Folder === "string" ? h.Folder : undefined);

/** The filter's folders: every non-blank folder, and the empty one when a hotkey has none, by code units. */
export function hotkeyFolders(hotkeys: ModelHotkey[]): string[] {
  const folders = new Set<string>();
  for (const h of hotkeys) {
    const folder = folderText(h);
    folders.add(folder === undefined || folder.trim() === "" ? "" : folder);
  }
  return [...folders].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

const inFolder = (folder: FolderFilter) => (h: ModelHotkey) => folder === ALL || folderText(h) === folder;

/** Follows the current model: reloads on every model change while connected, clears it when not. */
function useCurrentModelSync() {
  const isConnected = useMoxConnectionStore((s) => s.isConnected);
  const modelId = useMoxConnectionStore((s) => s.modelId);
  useEffect(() => {
    const { loadCurrentModel, clearCurrentModel } = useModelInfoStore.getState();
    const onModelLoaded = () => {
      if (moxService.modelId) void loadCurrentModel(moxService.modelId);
    };
    moxService.on("modelLoaded", onModelLoaded);
    if (isConnected && moxService.modelId) void loadCurrentModel(moxService.modelId);
    else if (!isConnected) clearCurrentModel();
    return () => {
      moxService.off("modelLoaded", onModelLoaded);
    };
  }, [isConnected, modelId]);
}

function ModelIcon({ address }: { address: string | null }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (!address || failed === address) {
    return (
      <span data-testid="model-data-icon-placeholder" className="flex size-24 items-center justify-center rounded-full bg-theme-100 dark:bg-neutral-700">
        <User className="size-10 text-theme-500" />
      </span>
    );
  }
  return (
    <img
      src={address}
      alt=""
      className="img-no-select size-24 rounded-full object-cover"
      onLoad={() => console.log("Model icon loaded successfully")}
      onError={() => {
        console.log("Model icon failed to load");
        setFailed(address);
      }}
    />
  );
}

function FolderFilterBar(props: { hotkeys: ModelHotkey[]; value: FolderFilter; onChange: (f: FolderFilter) => void }) {
  const { t } = useTranslation();
  const buttons: Array<[FolderFilter, string]> = [
    [ALL, `${t("modelInfo.all")} (${props.hotkeys.length})`],
    ...hotkeyFolders(props.hotkeys).map((f): [FolderFilter, string] => [
      f,
      `${f || t("modelInfo.noFolder")} (${props.hotkeys.filter(inFolder(f)).length})`,
    ]),
  ];
  return (
    <div className="flex flex-wrap items-center gap-2 text-sm">
      <Filter className="size-4 text-theme-500" />
      <span className="font-medium">{t("modelInfo.filterByFolder")}</span>
      {buttons.map(([folder, label]) => (
        <button
          key={typeof folder === "string" ? `f:${folder}` : "all"}
          type="button"
          data-testid="folder-filter"
          aria-pressed={props.value === folder}
          onClick={() => props.onChange(folder)}
          className={`rounded-md px-2 py-1 ${props.value === folder ? "bg-theme-500 text-white" : "bg-theme-100 text-theme-900 dark:bg-neutral-700 dark:text-neutral-100"}`}
        >
          {label}
        </button>
      ))}
    </div>
  );
}

function HotkeyGrid({ hotkeys }: { hotkeys: ModelHotkey[] }) {
  const { t } = useTranslation();
  const rows = useMemo(() => hotkeys.map(entryFromModelHotkey), [hotkeys]);
  const onClick = (row: BoardHotkey) => console.log("Hotkey clicked:", row);
  return (
    <section className="flex flex-col gap-2">
      <h3 className="font-semibold">{`${t("modelInfo.hotkeys")} (${rows.length})`}</h3>
      <div className="h-80">
        {rows.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t("modelInfo.noHotkeysFound")}</p>
        ) : (
          <div
            data-testid="model-data-hotkeys"
            className="grid h-full grid-cols-2 content-start gap-3 overflow-y-auto [scrollbar-width:none] md:grid-cols-3 lg:grid-cols-4"
          >
            {rows.map((row, i) => (
              <HotkeyButton
                key={`${row.hotkeyID}:${i}`}
                hotkey={row}
                isConnected
                onClick={onClick}
                triggers={row.originalTriggers as HotkeyTriggers | undefined}
              />
            ))}
          </div>
        )}
      </div>
    </section>
  );
}

/** The model data dialog's content: the current model's icon, name and active hotkeys by folder. */
export function ModelDataCard() {
  const { t } = useTranslation();
  useCurrentModelSync();
  const { currentModel, isLoading, error, loadCurrentModel } = useModelInfoStore();
  const { folderPath, hasPermission } = useFolderSettingsStore();
  const modelName = useMoxConnectionStore((s) => s.modelName);
  const modelId = useMoxConnectionStore((s) => s.modelId);
  const granted = Boolean(folderPath) && hasPermission;
  const hotkeys = useMemo(() => getModelHotkeys(currentModel), [currentModel]);
  const iconAddress = useMemo(() => modelIconAddress(currentModel), [currentModel]);
  const [filter, setFilter] = useState<FolderFilter>(ALL);
  const filtered = useMemo(() => hotkeys.filter(inFolder(filter)), [hotkeys, filter]);

  useEffect(() => {
    if (!isLoading) return;
    const timer = setTimeout(() => console.warn("Model info loading timeout - taking longer than expected"), 3000);
    return () => clearTimeout(timer);
  }, [isLoading]);

  if (error) {
    return (
      <div role="alert" className="flex flex-col gap-2 rounded-lg border border-red-200 bg-red-50 p-4 text-sm text-red-800 dark:border-red-800 dark:bg-red-950 dark:text-red-200">
        <p className="font-semibold">{t("modelInfo.errorLoadingModels")}</p>
        <p>{error}</p>
        {folderPath && <p>{`${t("modelInfo.folder")}: ${folderPath}`}</p>}
        <button type="button" className="self-start rounded-md bg-red-600 px-3 py-1 text-white" onClick={() => void loadCurrentModel(moxService.modelId)}>
          {t("modelInfo.retry")}
        </button>
      </div>
    );
  }

  return (
    <div data-testid="model-data-card" className="flex flex-col gap-4">
      {isLoading && (
        <div role="status" className="flex items-center justify-center gap-3 py-4 text-theme-700 dark:text-neutral-300">
          <span className="size-6 animate-spin rounded-full border-4 border-theme-200 border-t-theme-500" />
          {t("modelInfo.loadingModels")}
        </div>
      )}
      <div className="flex items-start justify-between gap-4">
        <div className="flex flex-col items-center gap-2">
          {granted && <ModelIcon address={iconAddress} />}
          <span data-testid="model-data-name" className="text-lg font-semibold">
            {modelName || t("modelInfo.noModelLoaded")}
          </span>
        </div>
        {currentModel && granted && (
          <HotkeySheetDialog>
            <button
              type="button"
              data-testid="open-hotkey-sheet"
              title={t("modelInfo.preview")}
              aria-label={t("modelInfo.preview")}
              className="rounded-md p-2 text-theme-600 hover:bg-theme-100 dark:text-neutral-200 dark:hover:bg-neutral-700"
            >
              <Printer className="size-5" />
            </button>
          </HotkeySheetDialog>
        )}
      </div>
      {granted && currentModel && (
        <>
          <FolderFilterBar hotkeys={hotkeys} value={filter} onChange={setFilter} />
          <HotkeyGrid hotkeys={filtered} />
        </>
      )}
      {!granted && (
        <div className="flex flex-col items-center gap-2 py-8 text-center text-sm text-muted-foreground">
          <FolderOpen className="size-10 text-theme-400" />
          <p>{t("modelInfo.folderAccessRequired")}</p>
          <p>{t("modelInfo.configureInSettings")}</p>
        </div>
      )}
      {granted && !isLoading && !currentModel && !modelId && (
        <div className="flex flex-col items-center gap-2 py-8 text-center text-sm text-muted-foreground">
          <p>{t("modelInfo.noModelInMOX")}</p>
          <p>{t("modelInfo.loadModelInMOX")}</p>
        </div>
      )}
    </div>
  );
}
