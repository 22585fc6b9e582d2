// Pieces the tab panels share: the header card, the column selector, the masonry grid, the preset
// sheet and the panel's entrance motion.
import * as DialogPrimitive from "@radix-ui/react-dialog";
import * as SelectPrimitive from "@radix-ui/react-select";
import { animate, motion, useMotionValue, type MotionValue } from "framer-motion";
import { ChevronDown, Columns2, Columns3, FolderHeart, Square, X } from "lucide-react";
import { createContext, useContext, useLayoutEffect, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import Masonry from "react-masonry-css";

/** What every tab panel is given. */
export interface TabPanelProps {
  isConnected: boolean;
}

export function SectionHeader(props: {
  icon: ReactNode;
  title: string;
  description?: string;
  titleBadge?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-4 rounded-xl bg-white p-4 shadow-sm dark:bg-neutral-800" data-testid="section-header">
      <div className="flex flex-col gap-1">
        <h2 className="flex items-center gap-2 text-xl font-semibold">
          {props.icon}
          <span>{props.title}</span>
          {props.titleBadge}
        </h2>
        {props.description && <p className="text-sm text-muted-foreground">{props.description}</p>}
      </div>
      <div className="flex flex-wrap items-center gap-3">{props.children}</div>
    </div>
  );
}

/** A small drop-down of Radix Select, styled for the panels' headers. */
export function SmallSelect(props: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  choices: Array<{ value: string; label: ReactNode }>;
  display?: ReactNode;
}) {
  return (
    <SelectPrimitive.Root value={props.value} onValueChange={props.onChange}>
      <SelectPrimitive.Trigger aria-label={props.label} className="inline-flex items-center gap-1 rounded-md border px-2 py-1 text-sm">
        <SelectPrimitive.Value>{props.display}</SelectPrimitive.Value>
        <ChevronDown className="size-3" />
      </SelectPrimitive.Trigger>
      <SelectPrimitive.Portal>
        <SelectPrimitive.Content position="popper" className="z-50 rounded-md border bg-popover p-1 text-popover-foreground shadow-md">
          <SelectPrimitive.Viewport>
            {props.choices.map((c) => (
              <SelectPrimitive.Item key={c.value} value={c.value} className="flex cursor-pointer items-center gap-2 rounded px-2 py-1 text-sm outline-none data-[highlighted]:bg-accent">
                <SelectPrimitive.ItemText>{c.label}</SelectPrimitive.ItemText>
              </SelectPrimitive.Item>
            ))}
          </SelectPrimitive.Viewport>
        </SelectPrimitive.Content>
      </SelectPrimitive.Portal>
    </SelectPrimitive.Root>
  );
}

const COLUMN_ICONS = { 1: Square, 2: Columns2, 3: Columns3 } as const;

export function ColumnSelector(props: { value: number; onChange: (n: number) => void }) {
  const { t } = useTranslation();
  const label = t("common.columns");
  return (
    <div className="flex items-center gap-1 text-sm">
      <span>{label}:</span>
      <SmallSelect
        label={label}
        value={String(props.value)}
        onChange={(v) => props.onChange(Number.parseInt(v, 10))}
        choices={([1, 2, 3] as const).map((n) => {
          const Icon = COLUMN_ICONS[n];
          return {
            value: String(n),
            label: (
              <span className="inline-flex items-center gap-1">
                <Icon className="size-3" />
                {n}
              </span>
            ),
          };
        })}
      />
    </div>
  );
}

/** Item i goes to column i mod N, columns equal in width with a 16 px gutter. */
export function MasonryGrid(props: { breakpoints: { default: number }; children: ReactNode }) {
  return (
    <Masonry breakpointCols={props.breakpoints} className="-ml-4 flex w-auto" columnClassName="masonry-column flex flex-col gap-4 bg-clip-padding pl-4">
      {props.children}
    </Masonry>
  );
}

const ENTRANCE = { duration: 0.3, ease: "easeOut" } as const;

/**
 * One entrance shared by the panels shown in turn at one place: a panel's stand-in, shown while its
 * chunk is on the way, begins it and the panel that replaces it in the same commit carries it on.
 */
interface Entrance {
  opacity: MotionValue<number>;
  y: MotionValue<number>;
  running: Array<{ stop(): void }>;
  /** Set by a panel leaving, cleared by one taking its place before the next microtask. */
  leaving: boolean;
}

const EntranceContext = createContext<Entrance | null>(null);

/** The place whose panels share one entrance. */
export function EntranceScope(props: { children: ReactNode }) {
  const opacity = useMotionValue(0);
  const y = useMotionValue(20);
  const entrance = useRef<Entrance>({ opacity, y, running: [], leaving: false });
  return <EntranceContext.Provider value={entrance.current}>{props.children}</EntranceContext.Provider>;
}

function useSharedEntrance(entrance: Entrance | null) {
  useLayoutEffect(() => {
    if (!entrance) return;
    if (entrance.leaving) entrance.leaving = false;
    else {
      for (const a of entrance.running) a.stop();
      entrance.opacity.set(0);
      entrance.y.set(20);
      entrance.running = [animate(entrance.opacity, 1, ENTRANCE), animate(entrance.y, 0, ENTRANCE)];
    }
    return () => {
      entrance.leaving = true;
      queueMicrotask(() => {
        if (!entrance.leaving) return;
        entrance.leaving = false;
        for (const a of entrance.running) a.stop();
        entrance.running = [];
        // The next panel here begins where the first one began.
        entrance.opacity.set(0);
        entrance.y.set(20);
      });
    };
  }, [entrance]);
}

/** A panel body's entrance: fades in while sliding up 20 px; gone at once on removal. */
export function PanelEntrance(props: { children: ReactNode; className?: string }) {
  const entrance = useContext(EntranceContext);
  useSharedEntrance(entrance);
  if (entrance)
    return (
      <motion.div className={props.className} style={{ opacity: entrance.opacity, y: entrance.y }}>
        {props.children}
      </motion.div>
    );
  return (
    <motion.div className={props.className} initial={{ opacity: 0, y: 20 }} animate={{ opacity: 1, y: 0 }} transition={ENTRANCE}>
      {props.children}
    </motion.div>
  );
}

export function PresetSheet(props: { title: string; children: ReactNode }) {
  return (
    <DialogPrimitive.Root>
      <DialogPrimitive.Trigger
        aria-label={props.title}
        className="fixed right-6 bottom-6 z-40 flex size-14 items-center justify-center rounded-full bg-theme-500 text-white shadow-lg"
      >
        <FolderHeart className="size-6" />
      </DialogPrimitive.Trigger>
      <DialogPrimitive.Portal>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/50" />
        <DialogPrimitive.Content className="data-[state=open]:animate-in data-[state=open]:slide-in-from-right fixed inset-y-0 right-0 z-50 flex w-full flex-col gap-4 bg-white p-6 shadow-lg sm:max-w-sm dark:bg-neutral-800">
          <DialogPrimitive.Title className="text-lg font-semibold">{props.title}</DialogPrimitive.Title>
          <DialogPrimitive.Description className="sr-only">{props.title}</DialogPrimitive.Description>
          <DialogPrimitive.Close className="absolute top-4 right-4 rounded-sm opacity-70 hover:opacity-100">
            <X className="size-4" />
            <span className="sr-only">Close</span>
          </DialogPrimitive.Close>
          <div className="flex-1 overflow-y-auto">{props.children}</div>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
