import { Copy, Minus, Square, X } from "lucide-react";
import { useEffect, useState, type MouseEvent } from "react";
import {
  closeWindow,
  isWindowMaximized,
  maximizeWindow,
  minimizeWindow,
  onWindowResized,
  osType,
  startDraggingWindow,
  toggleMaximizeWindow,
  unmaximizeWindow,
} from "../../services/shell";

export interface TitleBarProps {
  title?: string;
  className?: string;
}

// The window is frameless everywhere; only macOS draws its own buttons over the page.
const drawsOwnBar = (platform: string | null) => platform !== "macos";

// Window operations fail wherever the page has no window of its own (the loopback door): warnings.
const button = "inline-flex h-7 w-7 items-center justify-center transition-colors duration-200";

/** The page's own title bar: drag region, minimise, maximise or restore, and close. */
export function TitleBar({ title = "Kelvane", className = "" }: TitleBarProps) {
  const [platform, setPlatform] = useState<string | null>(null);
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let live = true;
    osType()
      .then((name) => live && setPlatform(name))
      .catch((error) => console.warn("Failed to read the platform:", error));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    const refresh = () =>
      isWindowMaximized()
        .then((value) => live && setMaximized(value === true))
        .catch((error) => console.warn("Failed to get initial maximized state:", error));
    void refresh();
    const stop = onWindowResized(() => void refresh());
    return () => {
      live = false;
      void stop.then((unlisten) => unlisten()).catch(() => {});
    };
  }, []);

  if (!drawsOwnBar(platform)) return null;

  const onRegionMouseDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    e.preventDefault();
    if (e.detail === 2) toggleMaximizeWindow().catch((error) => console.warn("Failed to toggle maximize:", error));
    else startDraggingWindow().catch((error) => console.warn("Failed to start dragging:", error));
  };

  const toggleMaximize = async () => {
    try {
      if (await isWindowMaximized()) {
        await unmaximizeWindow();
        setMaximized(false);
      } else {
        await maximizeWindow();
        setMaximized(true);
      }
    } catch (error) {
      console.warn("Failed to toggle maximize:", error);
    }
  };

  return (
    <div
      data-drag-region
      data-testid="title-bar"
      data-platform={platform ?? ""}
      onMouseDown={onRegionMouseDown}
      className={`relative flex h-7 shrink-0 select-none items-center justify-end bg-theme-200 dark:bg-neutral-800 ${className}`}
    >
      <div className="pointer-events-none absolute inset-0 flex items-center justify-center gap-2">
        <img src="/icon.webp" alt="" className="img-no-select size-4" />
        <span className="text-sm font-semibold text-theme-800 dark:text-neutral-200">{title}</span>
      </div>
      <div className="relative flex">
        <button
          type="button"
          title="Minimize"
          aria-label="Minimize"
          onClick={() => minimizeWindow().catch((error) => console.warn("Failed to minimize window:", error))}
          className={`${button} hover:bg-theme-300/50 dark:hover:bg-neutral-700`}
        >
          <Minus className="size-4" />
        </button>
        <button
          type="button"
          title={maximized ? "Restore" : "Maximize"}
          aria-label={maximized ? "Restore" : "Maximize"}
          onClick={() => void toggleMaximize()}
          className={`${button} hover:bg-theme-300/50 dark:hover:bg-neutral-700`}
        >
          {maximized ? <Copy className="size-3.5" /> : <Square className="size-3.5" />}
        </button>
        <button
          type="button"
          title="Close"
          aria-label="Close"
          onClick={() => closeWindow().catch((error) => console.warn("Failed to close window:", error))}
          className={`${button} hover:bg-red-500 hover:text-white`}
        >
          <X className="size-4" />
        </button>
      </div>
    </div>
  );
}


