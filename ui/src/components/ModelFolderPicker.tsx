import * as CheckboxPrimitive from "@radix-ui/react-checkbox";
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { Check, Folder, FolderOpen, FolderX, X } from "lucide-react";
import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { exists, pickFolder, readDir } from "../platform/files";
import { isPlainName } from "../stores/model_paths";

const MODEL_FILE_SUFFIX = ".vtube.json";

/** The error key for a chosen folder, or null when one of its sub-folders holds a model file. */
export async function validateModelFolder(path: string): Promise<string | null> {
  try {
    if (!(await exists(path))) return "moxFolder.folderNotExist";
    let entries;
    try {
      entries = await readDir(path);
    } catch (error) {
      console.error("Error reading folder contents:", error);
      return "moxFolder.cannotReadFolder";
    }
    const base = path.replace(/[\\/]+$/, "");
    let count = 0;
    for (const entry of entries) {
      if (!entry.isDirectory || !isPlainName(entry.name)) continue;
      try {
        const inner = await readDir(`${base}/${entry.name}`);
        if (inner.some((f) => !f.isDirectory && f.name.endsWith(MODEL_FILE_SUFFIX))) count++;
      } catch {
        // A sub-folder that cannot be listed holds no model we could read.
      }
    }
    if (count === 0) return "moxFolder.noMOXModels";
    console.log(`Found ${count} VTube Studio models in folder:`, path);
    console.log("Folder validation passed for:", path);
    return null;
  } catch (error) {
    console.error("Error validating folder:", error);
    return "moxFolder.validationFailed";
  }
}

export function ModelFolderPicker(props: { currentPath?: string | null; onPathSelected: (path: string) => void | Promise<void>; children?: ReactNode }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [validating, setValidating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [agreed, setAgreed] = useState(false);
  const current = props.currentPath || "";

  const browse = async () => {
    let chosen: string | null;
    try {
      chosen = await pickFolder(t("moxFolder.selectTitle"));
    } catch (e) {
      console.error("Error selecting folder:", e);
      setError(t("moxFolder.failedOpenDialog"));
      return;
    }
    if (typeof chosen !== "string" || chosen === "") return;
    setError(null);
    setValidating(true);
    const problem = await validateModelFolder(chosen);
    setValidating(false);
    if (problem) {
      setError(t(problem));
      return;
    }
    await props.onPathSelected(chosen);
    setOpen(false);
  };

  const unmount = async () => {
    try {
      await props.onPathSelected("");
      setOpen(false);
    } catch (e) {
      console.error("Error unmounting folder:", e);
    }
  };

  return (
    <DialogPrimitive.Root open={open} onOpenChange={setOpen}>
      <DialogPrimitive.Trigger asChild>
        {props.children ?? (
          <button type="button" className="inline-flex items-center gap-2 rounded-md border px-3 py-1.5 text-sm">
            <Folder className="size-4" />
            {current ? t("moxFolder.changeMOXFolder") : t("moxFolder.selectMOXFolder")}
          </button>
        )}
      </DialogPrimitive.Trigger>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/50 backdrop-blur-sm" />
        <DialogPrimitive.Content className="data-[state=open]:animate-in data-[state=open]:fade-in-0 data-[state=open]:zoom-in-95 fixed top-1/2 left-1/2 z-50 flex w-full max-w-lg -translate-x-1/2 -translate-y-1/2 flex-col gap-4 rounded-2xl bg-white p-6 shadow-lg dark:bg-neutral-800">
          <DialogPrimitive.Title className="flex items-center gap-2 text-lg font-semibold">
            <FolderOpen className="size-5" />
            {t("moxFolder.selectTitle")}
          </DialogPrimitive.Title>
          <DialogPrimitive.Description className="text-sm text-muted-foreground">{t("moxFolder.selectDescription")}</DialogPrimitive.Description>
          <DialogPrimitive.Close className="absolute top-4 right-4 opacity-70 hover:opacity-100">
            <X className="size-4" />
            <span className="sr-only">Close</span>
          </DialogPrimitive.Close>
          {current ? (
            <>
              <div className="flex flex-col gap-1 text-sm">
                <span className="flex items-center gap-2">
                  <Check className="size-4 text-green-600" />
                  {t("moxFolder.currentFolder")}
                </span>
                <span className="break-all font-mono text-xs">{current}</span>
              </div>
              <div className="flex justify-end">
                <button type="button" onClick={() => void unmount()} className="inline-flex items-center gap-2 rounded-md bg-red-500 px-3 py-1.5 text-sm text-white">
                  <FolderX className="size-4" />
                  {t("moxFolder.unmountFolder")}
                </button>
              </div>
            </>
          ) : (
            <>
              <div className="flex flex-col gap-1 rounded-lg border p-3 text-sm">
                <p className="font-medium">{t("moxFolder.agreementHeader")}</p>
                {[1, 2, 3, 4].map((n) => (
                  <p key={n}>{`• ${t(`moxFolder.agreementPoint${n}`)}`}</p>
                ))}
              </div>
              <label className="flex items-center gap-2 text-sm">
                <CheckboxPrimitive.Root
                  checked={agreed}
                  onCheckedChange={(v) => setAgreed(v === true)}
                  className="flex size-4 items-center justify-center rounded border data-[state=checked]:bg-theme-600 data-[state=checked]:text-white"
                >
                  <CheckboxPrimitive.Indicator>
                    <Check className="size-3" />
                  </CheckboxPrimitive.Indicator>
                </CheckboxPrimitive.Root>
                {t("moxFolder.agree")}
              </label>
              <button
                type="button"
                disabled={validating || !agreed}
                onClick={() => void browse()}
                className="inline-flex items-center justify-center gap-2 rounded-md bg-theme-600 px-3 py-2 text-sm text-white disabled:opacity-50"
              >
                <Folder className="size-4" />
                {validating ? t("moxFolder.validating") : t("moxFolder.browseFolder")}
              </button>
              {error && (
                <div role="alert" className="animate-in slide-in-from-top-2 rounded-md border border-red-500 p-3 text-sm text-red-600">
                  {`${t("moxFolder.error")} ${error}`}
                </div>
              )}
            </>
          )}
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
