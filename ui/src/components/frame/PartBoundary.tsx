import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";

function PartFault() {
  const { t } = useTranslation();
  return (
    <div role="alert" data-testid="part-fault" className="rounded-xl bg-white p-6 text-center text-sm shadow-sm dark:bg-neutral-800">
      {t("common.partFailed")}
    </div>
  );
}

/**
 * Keeps a render fault to the part of the page it happened in: that part shows a notice, and the
 * rest (the header, the connection switch, the settings) stays usable. Without it React unmounts
 * the whole page. A new `key` gives the part another try.
 */
export class PartBoundary extends Component<{ children?: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error("Failed to render a part of the page:", error, info.componentStack);
  }

  render() {
    return this.state.failed ? <PartFault /> : this.props.children;
  }
}
