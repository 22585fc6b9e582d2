import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Modal } from "./Modal";
import { ModelDataCard } from "./ModelDataCard";

/** The model data dialog around `ModelDataCard`, opened by `children`. */
export function ModelDataDialog({ children }: { children: ReactNode }) {
  const { t } = useTranslation();
  return (
    <Modal
      trigger={children}
      title={t("modelInfo.title")}
      description={t("modelInfo.description")}
      className="flex h-[90vh] w-fit min-w-[90vw] flex-col gap-4 p-6"
    >
      <ModelDataCard />
    </Modal>
  );
}
