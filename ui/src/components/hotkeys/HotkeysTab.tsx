import { Folder, Keyboard } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { BoardSync } from "../../stores/board_sync";
import {
  GROUPING_MODE_KEY,
  entryFromModelHotkey,
  folderGroupOrder,
  groupModelHotkeys,
  parseGroupingMode,
  type AnimationState,
  type BoardHotkey,
  type GroupingMode,
  type Groups,
} from "../../services/hotkey_board";
import { moxService } from "../../services/mox_service";
import { nameTable, ownEntry } from "../../services/name_table";
import { useButtonStateStore, type ButtonState } from "../../stores/button_state_store";
import { useFolderSettingsStore } from "../../stores/folder_settings_store";
import { getModelHotkeys, useModelInfoStore } from "../../stores/model_info_store";
import { useMoxConnectionStore } from "../../services/mox_connection_state";
import { useColumnCount } from "../../hooks/useColumnCount";
import { PartBoundary } from "../frame/PartBoundary";
import { ModelFolderPicker } from "../settings/ModelFolderPicker";
import { ColumnSelector, PanelEntrance, SectionHeader, SmallSelect } from "../tabs/panel_parts";
import { GroupAccordion } from "./GroupAccordion";
import { HotkeyAccordion } from "./HotkeyAccordion";

export const BOUNCE_MS = 300;
export const EXPRESSION_REFRESH_MS = 100;

/** The grouping mode: web storage, with a session copy for a mode whose web-storage write failed. */
function useGroupingMode() {
  const [mode, setMode] = useState<GroupingMode>("type");
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    let next: GroupingMode = "type";
    try {
      next = parseGroupingMode(localStorage.getItem(GROUPING_MODE_KEY)) ?? "type";
    } catch (error) {
      console.error("Failed to load grouping mode from localStorage:", error);
    }
    try {
      next = parseGroupingMode(sessionStorage.getItem(GROUPING_MODE_KEY)) ?? next;
    } catch {
      // Without session storage the web-storage value stands.
    }
    setMode(next);
    setLoaded(true);
  }, []);
  useEffect(() => {
    if (!loaded) return;
    try {
      sessionStorage.setItem(GROUPING_MODE_KEY, mode);
    } catch {
      // The session copy is only a fallback.
    }
  }, [loaded, mode]);
  const choose = useCallback((value: GroupingMode) => {
    try {
      localStorage.setItem(GROUPING_MODE_KEY, value);
    } catch (error) {
      console.error("Failed to save grouping mode to localStorage:", error);
    }
    setMode(value);
  }, []);
  return { mode, loaded, choose };
}

/** The model file's hotkeys as board entries and groups, empty while they cannot be read. */
function useModelFileGroups(mode: GroupingMode, modelId: string) {
  const currentModel = useModelInfoStore((s) => s.currentModel);
  const folderPath = useFolderSettingsStore((s) => s.folderPath);
  const hasPermission = useFolderSettingsStore((s) => s.hasPermission);
  return useMemo(() => {
    const empty = { entries: [] as BoardHotkey[], groups: nameTable() as Groups };
    if (!currentModel || !modelId || (mode === "folder" && (!folderPath || !hasPermission))) return empty;
    console.log("Grouping hotkeys from current model");
    const hotkeys = getModelHotkeys(currentModel);
    console.log("Found " + hotkeys.length + " hotkeys in current model");
    const groups = groupModelHotkeys(hotkeys, mode);
    console.log("Grouped hotkeys into " + Object.keys(groups).length + " groups");
    return { entries: hotkeys.map(entryFromModelHotkey), groups };
  }, [currentModel, modelId, folderPath, hasPermission, mode]);
}

/** Steps the tab takes in either mode while connected with a model: states, trigger echo, folder mounts. */
function useModelSession(isConnected: boolean, modelId: string) {
  const currentModel = useModelInfoStore((s) => s.currentModel);

  useEffect(() => {
    if (!isConnected || !moxService.modelId || !currentModel) return;
    const id = moxService.modelId;
    console.log("Initializing hotkey state for model:", currentModel.name);
    const store = useButtonStateStore.getState();
    const added: Record<string, ButtonState> = nameTable();
    for (const h of getModelHotkeys(currentModel)) {
      const hotkeyID = typeof h.HotkeyID === "string" ? h.HotkeyID : "";
      if (hotkeyID && !store.getButtonState(id, hotkeyID) && !ownEntry(added, hotkeyID)) added[hotkeyID] = { isActive: false, isAnimating: false };
    }
    const count = Object.keys(added).length;
    if (count > 0) {
      useButtonStateStore.getState().setMultipleButtonStates(id, added);
      console.log("Initialized " + count + " new hotkey states");
    }
    console.log("Requesting current expression state from VTube Studio");
    moxService.requestExpressionState();
  }, [isConnected, modelId, currentModel]);

  useEffect(() => {
    if (!isConnected || !modelId) return;
    const onTriggered = (data: { hotkeyID?: unknown }) => {
      const id = moxService.modelId;
      if (!id) return;
      console.log("Hotkey triggered event received:", data);
      const hotkeyID = typeof data?.hotkeyID === "string" ? data.hotkeyID : "";
      if (hotkeyID) {
        const store = useButtonStateStore.getState();
        store.updateButtonState(id, hotkeyID, { isBouncing: true });
        setTimeout(() => useButtonStateStore.getState().updateButtonState(id, hotkeyID, { isBouncing: false }), BOUNCE_MS);
      }
      setTimeout(() => moxService.requestExpressionState(), EXPRESSION_REFRESH_MS);
    };
    moxService.on("hotkeyTriggered", onTriggered);
    return () => void moxService.off("hotkeyTriggered", onTriggered);
  }, [isConnected, modelId, currentModel]);

  useEffect(() => {
    if (!isConnected || !modelId) return;
    return useFolderSettingsStore.getState().onFolderMounted((path) => {
      console.log("Folder mounted, reloading current model data:", path);
      void useModelInfoStore.getState().loadCurrentModel(moxService.modelId);
    });
  }, [isConnected, modelId]);
}

/** Folder mode: the model file follows the loaded model, and its entries follow expressions and animations. */
function useFolderBoard(isConnected: boolean, modelId: string, mode: GroupingMode, entries: BoardHotkey[]) {
  const current = useRef(entries);
  current.current = entries;
  const sync = useMemo(() => new BoardSync(moxService, () => current.current), []);

  useEffect(() => {
    if (mode !== "folder") return;
    const onLoaded = () => {
      console.log("Model loaded, refreshing for folder grouping");
      void useModelInfoStore.getState().loadCurrentModel(moxService.modelId);
    };
    moxService.on("modelLoaded", onLoaded);
    return () => void moxService.off("modelLoaded", onLoaded);
  }, [mode, isConnected]);

  useEffect(() => {
    if (mode !== "folder") return;
    if (isConnected && modelId) {
      console.log("MOX connected/model changed, loading for folder grouping");
      void useModelInfoStore.getState().loadCurrentModel(modelId);
    } else if (!isConnected) {
      console.log("MOX disconnected, clearing current model");
      useModelInfoStore.getState().clearCurrentModel();
    }
  }, [mode, isConnected, modelId]);

  useEffect(() => {
    if (mode !== "folder") return;
    const onExpressions = (list: unknown[]) => {
      if (current.current.length > 0) sync.syncExpressions(list);
    };
    const onAnimation = (state: AnimationState) => {
      if (current.current.length > 0) sync.syncAnimation(state);
    };
    moxService.on("expressionsUpdated", onExpressions);
    moxService.on("animationStateUpdated", onAnimation);
    if (isConnected && moxService.modelId && entries.length > 0) {
      if (moxService.expressions.length > 0) sync.syncExpressions(moxService.expressions);
      // Only the idle animation is still current; a one-time animation's start lies in the past.
      if (moxService.animationState?.isIdleAnimation === true) sync.syncAnimation(moxService.animationState);
    }
    return () => {
      moxService.off("expressionsUpdated", onExpressions);
      moxService.off("animationStateUpdated", onAnimation);
      sync.stopAnimations();
    };
  }, [mode, isConnected, entries, sync]);

  return useCallback((hotkey: BoardHotkey) => sync.click(hotkey), [sync]);
}

export function HotkeysTab(props: { isConnected: boolean }) {
  const { t } = useTranslation();
  const { isConnected } = props;
  const { mode, loaded, choose } = useGroupingMode();
  const { columns, setColumns } = useColumnCount("hotkeys", 2);
  const modelId = useMoxConnectionStore((s) => s.modelId);
  const folderPath = useFolderSettingsStore((s) => s.folderPath);
  const hasPermission = useFolderSettingsStore((s) => s.hasPermission);
  const { entries, groups } = useModelFileGroups(mode, modelId);

  useModelSession(isConnected, modelId);
  const onFolderClick = useFolderBoard(isConnected, modelId, mode, entries);

  if (!loaded) {
    return (
      <div className="flex min-h-[400px] flex-col items-center justify-center gap-4" data-testid="hotkeys-placeholder">
        <Keyboard className="size-16 text-muted-foreground" />
        <h2 className="text-2xl font-semibold">{t("hotkeys.title")}</h2>
      </div>
    );
  }
  if (!isConnected) return null;

  const header = (
    <SectionHeader icon={<Keyboard className="size-5" />} title={t("hotkeys.title")}>
      <ColumnSelector value={columns} onChange={setColumns} />
      <div className="flex items-center gap-1 text-sm">
        <span>{t("hotkeys.groupBy.label")}</span>
        <SmallSelect
          label={t("hotkeys.groupBy.label")}
          value={mode}
          onChange={(v) => choose(parseGroupingMode(v) ?? "type")}
          display={t(`hotkeys.groupBy.${mode}`)}
          choices={[
            { value: "type", label: t("hotkeys.groupBy.type") },
            { value: "folder", label: t("hotkeys.groupBy.folder") },
          ]}
        />
      </div>
    </SectionHeader>
  );

  if (mode === "folder" && (!folderPath || !hasPermission)) {
    return (
      <div className="flex flex-col gap-4" data-testid="hotkeys-tab">
        {header}
        <div className="flex flex-col items-center justify-center gap-3 py-12 text-center" data-testid="folder-grouping-prompt">
          <Folder className="size-12 text-muted-foreground" />
          <h3 className="text-lg font-semibold">{t("hotkeys.folderGrouping.title")}</h3>
          <p className="text-sm text-muted-foreground">{t("hotkeys.folderGrouping.description")}</p>
          <ModelFolderPicker currentPath={folderPath} onPathSelected={(path) => useFolderSettingsStore.getState().setFolderPath(path)} />
        </div>
      </div>
    );
  }

  const order = folderGroupOrder(groups);
  return (
    <div className="flex flex-col gap-4" data-testid="hotkeys-tab">
      {header}
      <PanelEntrance>
        {/* Under the header, so that a board that cannot be drawn can still be grouped another way. */}
        <PartBoundary key={mode}>
          {mode === "type" ? (
            <HotkeyAccordion isConnected={isConnected} columns={columns} />
          ) : order.length > 0 ? (
            <GroupAccordion groups={groups} order={order} listKey="hotkeys-folder" columns={columns} isConnected={isConnected} onClick={onFolderClick} />
          ) : (
            <p className="py-8 text-center text-sm text-muted-foreground">Loading hotkeys...</p>
          )}
        </PartBoundary>
      </PanelEntrance>
    </div>
  );
}
