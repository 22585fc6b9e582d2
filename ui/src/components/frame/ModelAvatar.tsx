import { User } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { modelIconUrl } from "../../services/model_file";
import { useFolderSettingsStore } from "../../stores/folder_settings_store";
import { useModelInfoStore } from "../../stores/model_info_store";
import { lazyPart, preloaded } from "../lazy_part";
import { ModelFolderPicker } from "../settings/ModelFolderPicker";
import { Dialog, DialogContent, DialogTrigger } from "./Dialog";

// Shown only in its dialog, never on the first screen.
const ModelDataCard = preloaded(lazyPart(() => import("../model_data/ModelDataCard").then((m) => m.ModelDataCard)));

export const FOLDER_NOT_CONNECTED_TOOLTIP = "MOX folder mounted but not connected to WebSocket";

function Glyph({ iconUrl }: { iconUrl: string | null }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (iconUrl && failed !== iconUrl)
    return <img src={iconUrl} alt="" onError={() => setFailed(iconUrl)} className="img-no-select size-full rounded-full object-cover" />;
  return (
    <span className="flex size-full items-center justify-center rounded-full bg-theme-100 dark:bg-neutral-700">
      <User className="size-5 text-theme-500" />
    </span>
  );
}

/** The status dot over the avatar: folder granted and linked, granted only, or no folder. */
export function MOXStatusBadge({ granted, connected }: { granted: boolean; connected: boolean }) {
  const { t } = useTranslation();
  const [colour, tip, state] = granted
    ? connected
      ? ["bg-green-300", t("moxFolder.moxConnectedTooltip"), "linked"]
      : ["bg-neutral-300", FOLDER_NOT_CONNECTED_TOOLTIP, "granted"]
    : ["bg-amber-300", t("moxFolder.moxNotConnectedTooltip"), "none"];
  return (
    <span
      data-testid="mox-status-badge"
      data-state={state}
      title={tip}
      className={`absolute -right-1 -top-1 size-4 rounded-full border-2 border-white dark:border-neutral-900 ${colour}`}
    />
  );
}

/** The header's round model avatar: the folder picker, the model data, or nothing, by folder and link. */
export function ModelAvatar({ isConnected }: { isConnected: boolean }) {
  const { t } = useTranslation();
  const { folderPath, hasPermission, setFolderPath } = useFolderSettingsStore();
  const currentModel = useModelInfoStore((s) => s.currentModel);
  const granted = Boolean(folderPath) && hasPermission;
  const iconUrl = isConnected ? modelIconUrl(currentModel) : null;
  const circle = "relative size-10 rounded-full";

  let avatar;
  if (!granted) {
    avatar = (
      <ModelFolderPicker currentPath={folderPath} onPathSelected={setFolderPath}>
        <button type="button" aria-label={t("moxFolder.selectMOXFolder")} className={circle}>
          <Glyph iconUrl={iconUrl} />
        </button>
      </ModelFolderPicker>
    );
  } else if (isConnected) {
    avatar = (
      <Dialog>
        <DialogTrigger asChild>
          <button type="button" aria-label={t("modelInfo.title")} className={circle}>
            <Glyph iconUrl={iconUrl} />
          </button>
        </DialogTrigger>
        <DialogContent title={t("modelInfo.title")} className="h-[90vh] w-fit min-w-[90vw] max-w-none">
          <ModelDataCard />
        </DialogContent>
      </Dialog>
    );
  } else {
    avatar = (
      <button type="button" disabled title={FOLDER_NOT_CONNECTED_TOOLTIP} className={`${circle} cursor-not-allowed opacity-60`}>
        <Glyph iconUrl={null} />
      </button>
    );
  }
  return (
    <div className="relative shrink-0">
      {avatar}
      <MOXStatusBadge granted={granted} connected={isConnected} />
    </div>
  );
}
