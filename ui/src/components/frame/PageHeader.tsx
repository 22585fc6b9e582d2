import { motion } from "framer-motion";
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { moxService } from "../../services/mox_service";
import { useFolderSettingsStore } from "../../stores/folder_settings_store";
import { useModelInfoStore } from "../../stores/model_info_store";
import { useMoxConnectionStore } from "../../services/mox_connection_state";
import {
  ConnectionErrorAlert,
  ConnectionSettingsPopover,
  ConnectionToggle,
  type ConnectionSettingsPopoverProps,
} from "../ConnectionControls";
import { SettingsMenu } from "../settings/SettingsMenu";
import { Combobox } from "./Combobox";
import { ModelAvatar } from "./ModelAvatar";

export interface PageHeaderProps extends Omit<ConnectionSettingsPopoverProps, "isConnected" | "isConnecting"> {
  onToggleConnection: () => void;
  isLoading: boolean;
  isCoolingDown: boolean;
  onModelSelect: (name: string) => void;
}

/** Keeps the model-info store on VTube Studio's current model while the link is up. */
function useHeaderModelSync(isConnected: boolean, modelName: string) {
  useEffect(() => {
    const { loadCurrentModel, clearCurrentModel } = useModelInfoStore.getState();
    const onLoaded = () => {
      console.log("Model loaded, refreshing header icon");
      if (moxService.modelId) void loadCurrentModel(moxService.modelId);
    };
    moxService.on("modelLoaded", onLoaded);
    if (isConnected && moxService.modelId) {
      console.log("MOX connected/model changed, loading model for header icon");
      void loadCurrentModel(moxService.modelId);
    } else if (!isConnected) {
      console.log("MOX disconnected, clearing current model");
      clearCurrentModel();
    }
    return () => void moxService.off("modelLoaded", onLoaded);
  }, [isConnected, modelName]);

  useEffect(() => {
    const modelId = moxService.modelId;
    if (!isConnected || !modelId) return;
    return useFolderSettingsStore.getState().onFolderMounted((folder) => {
      console.log("Folder mounted, reloading current model data for header:", folder);
      void useModelInfoStore.getState().loadCurrentModel(modelId);
    });
  }, [isConnected, modelName]);
}

export function PageHeader(props: PageHeaderProps) {
  const { t } = useTranslation();
  const { isConnected, isConnecting, connectionError, modelName, models } = useMoxConnectionStore();
  useHeaderModelSync(isConnected, modelName);

  const placeholder = isConnected ? (
    modelName || t("common.chooseModel")
  ) : (
    <span className="text-muted-foreground">{t("common.connectToSelectModel")}</span>
  );
  const pickerDisabled = !isConnected || props.isLoading || props.isCoolingDown || models.length === 0;

  return (
    <motion.header
      initial={{ opacity: 0, y: -30 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ duration: 0.6, delay: 0.1 }}
      className="mb-8 space-y-3"
    >
      <div className="flex flex-wrap items-center justify-between gap-4">
        <div className="flex min-w-0 flex-1 items-center gap-4">
          <ModelAvatar isConnected={isConnected} />
          <div className="flex min-w-[150px] flex-1 items-center gap-2">
            <Combobox
              options={models.map((m) => ({ value: m.modelName, label: m.modelName }))}
              value={modelName}
              onSelect={props.onModelSelect}
              placeholder={placeholder}
              searchPlaceholder={t("common.searchModels")}
              emptyMessage={t("common.noModelsFound")}
              disabled={pickerDisabled}
              className="w-full min-w-[150px]"
            />
            {props.isLoading && (
              <span data-testid="model-loading" className="size-4 shrink-0 animate-spin rounded-full border-2 border-theme-200 border-t-theme-500" />
            )}
          </div>
        </div>
        <div className="flex items-center gap-4">
          <SettingsMenu />
          <ConnectionSettingsPopover
            port={props.port}
            onPortChange={props.onPortChange}
            moxUrl={props.moxUrl}
            onMoxUrlChange={props.onMoxUrlChange}
            useCustomUrl={props.useCustomUrl}
            onUseCustomUrlChange={props.onUseCustomUrlChange}
            isConnected={isConnected}
            isConnecting={isConnecting}
          />
          <ConnectionToggle isConnected={isConnected} isConnecting={isConnecting} onToggleConnection={props.onToggleConnection} />
        </div>
      </div>
      <ConnectionErrorAlert connectionError={connectionError} />
    </motion.header>
  );
}
