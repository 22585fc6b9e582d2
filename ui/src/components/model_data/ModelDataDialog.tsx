import * as DialogPrimitive from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ModelDataCard } from "./ModelDataCard";

/** The model data dialog around `ModelDataCard`, opened by `children`. */
export function ModelDataDialog({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  return (
    <DialogPrimitive.Root>
      <DialogPrimitive.Trigger asChild>{children}</DialogPrimitive.Trigger>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/50 backdrop-blur-sm" />
        <DialogPrimitive.Content className="fixed left-1/2 top-1/2 z-50 flex h-[90vh] w-fit min-w-[90vw] -translate-x-1/2 -translate-y-1/2 flex-col gap-4 overflow-y-auto rounded-2xl bg-white p-6 shadow-lg dark:bg-neutral-800">
          <DialogPrimitive.Title className="text-lg font-semibold">{t("modelInfo.title")}</DialogPrimitive.Title>
          <DialogPrimitive.Description className="text-sm text-muted-foreground">{t("modelInfo.description")}</DialogPrimitive.Description>
          <ModelDataCard />
          <DialogPrimitive.Close aria-label="Close" className="absolute right-4 top-4 opacity-70 hover:opacity-100">
            <X className="size-4" />
          </DialogPrimitive.Close>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
