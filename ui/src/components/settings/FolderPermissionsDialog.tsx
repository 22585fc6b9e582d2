import { Folder, Folders } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useFolderSettingsStore } from "../../stores/folder_settings_store";
import { Dialog, DialogContent, DialogTrigger } from "../frame/Dialog";
import { ModelFolderPicker } from "./ModelFolderPicker";

/** The settings menu's entry to the model-folder grant. */
export function FolderPermissionsDialog({ trigger }: { trigger?: ReactNode }) {
  const { t } = useTranslation();
  const { folderPath, hasPermission, setFolderPath } = useFolderSettingsStore();
  return (
    <Dialog>
      <DialogTrigger asChild>
        {trigger ?? (
          <button type="button" className="w-full rounded-md border px-2 py-1 text-xs">
            Manage Folder Permissions
          </button>
        )}
      </DialogTrigger>
      <DialogContent
        title={
          <>
            <Folders className="size-5" />
            Folder Permissions
          </>
        }
        description="Manage access to your VTube Studio folders for models."
      >
        <div className="space-y-2 rounded-lg border p-4">
          <div className="flex items-center gap-2 font-medium">
            <Folder className="size-4" />
            {t("moxFolder.title")}
          </div>
          <p className="text-sm text-muted-foreground">
            {folderPath && hasPermission ? t("moxFolder.connected") : t("moxFolder.description")}
          </p>
          <ModelFolderPicker currentPath={folderPath} onPathSelected={setFolderPath}>
            <button type="button" className="inline-flex w-full items-center justify-center gap-2 rounded-md border px-3 py-1.5 text-sm">
              <Folder className="size-4" />
              {folderPath ? t("moxFolder.changeFolder") : t("moxFolder.selectFolder")}
            </button>
          </ModelFolderPicker>
        </div>
      </DialogContent>
    </Dialog>
  );
}
