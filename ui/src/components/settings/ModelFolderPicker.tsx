import * as CheckboxPrimitive from "@radix-ui/react-checkbox";
import { AlertCircle, Check, Folder, FolderOpen, FolderX } from "lucide-react";
import { motion } from "framer-motion";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { pickFolder } from "../../services/shell";
import { Dialog, DialogContent, DialogTrigger } from "../frame/Dialog";
import { validateModelFolder } from "./model_folder";

export interface ModelFolderPickerProps {
  currentPath?: string | null;
  /** The chosen folder, or the empty text to unmount. */
  onPathSelected: (path: string) => void | Promise<void>;
  children?: ReactNode;
}

const outline = "inline-flex items-center gap-2 rounded-md border px-3 py-1.5 text-sm disabled:cursor-not-allowed disabled:opacity-50";

/** Grants the page read access to VTube Studio's model folder once it holds models. */
export function ModelFolderPicker({ currentPath, onPathSelected, children }: ModelFolderPickerProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [validating, setValidating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [agreed, setAgreed] = useState(false);

  const browse = async () => {
    let picked: string | null;
    try {
      picked = await pickFolder(t("moxFolder.selectTitle"), currentPath || undefined);
    } catch (e) {
      console.error("Error selecting folder:", e);
      setError(t("moxFolder.failedOpenDialog"));
      return;
    }
    if (typeof picked !== "string" || picked === "") return;
    setError(null);
    setValidating(true);
    const check = await validateModelFolder(picked);
    setValidating(false);
    if (!check.ok) {
      setError(t(check.errorKey));
      return;
    }
    await onPathSelected(picked);
    setOpen(false);
  };

  const unmount = async () => {
    try {
      await onPathSelected("");
      setOpen(false);
    } catch (e) {
      console.error("Error unmounting folder:", e);
    }
  };

  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogTrigger asChild>
        {children ?? (
          <button type="button" className={outline}>
            <Folder className="size-4" />
            {currentPath ? t("moxFolder.changeMOXFolder") : t("moxFolder.selectMOXFolder")}
          </button>
        )}
      </DialogTrigger>
      <DialogContent
        title={
          <>
            <FolderOpen className="size-5" />
            {t("moxFolder.selectTitle")}
          </>
        }
        description={t("moxFolder.selectDescription")}
      >
        {currentPath ? (
          <>
            <div className="space-y-1 text-sm">
              <div className="flex items-center gap-2">
                <Check className="size-4 text-green-500" />
                {t("moxFolder.currentFolder")}
              </div>
              <div data-testid="current-folder" className="break-all rounded bg-neutral-100 p-2 font-mono text-xs dark:bg-neutral-900">
                {currentPath}
              </div>
            </div>
            <div className="flex justify-end">
              <button type="button" onClick={() => void unmount()} className="inline-flex items-center gap-2 rounded-md bg-red-500 px-3 py-1.5 text-sm text-white">
                <FolderX className="size-4" />
                {t("moxFolder.unmountFolder")}
              </button>
            </div>
          </>
        ) : (
          <div className="space-y-3">
            <div className="space-y-1 rounded-md border p-3 text-sm">
              <p className="font-medium">{t("moxFolder.agreementHeader")}</p>
              {[1, 2, 3, 4].map((n) => (
                <p key={n}>{`• ${t(`moxFolder.agreementPoint${n}`)}`}</p>
              ))}
            </div>
            <label className="flex items-center gap-2 text-sm">
              <CheckboxPrimitive.Root
                checked={agreed}
                onCheckedChange={(v) => setAgreed(v === true)}
                className="flex size-4 items-center justify-center rounded border data-[state=checked]:bg-theme-600"
              >
                <CheckboxPrimitive.Indicator>
                  <Check className="size-3 text-white" />
                </CheckboxPrimitive.Indicator>
              </CheckboxPrimitive.Root>
              {t("moxFolder.agree")}
            </label>
            <button type="button" disabled={validating || !agreed} onClick={() => void browse()} className={`${outline} w-full justify-center`}>
              <Folder className="size-4" />
              {validating ? t("moxFolder.validating") : t("moxFolder.browseFolder")}
            </button>
            {error && (
              <motion.div
                role="alert"
                initial={{ opacity: 0, y: -10 }}
                animate={{ opacity: 1, y: 0 }}
                className="flex gap-2 rounded-md border border-red-500 p-3 text-sm text-red-500"
              >
                <AlertCircle className="size-4 shrink-0" />
                <div>
                  <span className="font-medium">{t("moxFolder.error")}</span> <span data-testid="folder-error">{error}</span>
                </div>
              </motion.div>
            )}
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}
