import * as TabsPrimitive from "@radix-ui/react-tabs";
import { Keyboard, Move, Sparkles, type LucideIcon } from "lucide-react";
import { useEffect, type ComponentType, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { PartBoundary } from "../frame/PartBoundary";
import { HotkeysTab } from "../hotkeys/HotkeysTab";
import { lazyPart, preloaded } from "../lazy_part";
import { EntranceScope, PanelEntrance, SectionHeader, type TabPanelProps } from "./panel_parts";

/**
 * What a tab shows while its chunk is on the way: its panel's frame and header, as the panel itself
 * begins, so that a tab opened at once is never empty and nothing moves when the panel arrives.
 */
function panelFrame(icon: LucideIcon, titleKey: string, titleBadge?: ReactNode) {
  function PanelFrame({ isConnected }: TabPanelProps) {
    const { t } = useTranslation();
    if (!isConnected) return null;
    const Icon = icon;
    return (
      <PanelEntrance className="flex flex-col gap-4">
        <SectionHeader icon={<Icon className="size-5" />} title={t(titleKey)} titleBadge={titleBadge} />
      </PanelEntrance>
    );
  }
  return (props: TabPanelProps) => <PanelFrame {...props} />;
}

// Only the first tab is on the first screen; the others come in chunks of their own.
const ModelTab = preloaded(lazyPart(() => import("../positions/ModelTab").then((m) => m.ModelTab), panelFrame(Move, "modelControl.title")));
// No effect is known to be on before the panel has asked for the list.
const noEffectsOn = <span className="rounded-full bg-theme-500 px-2 text-sm text-white">0</span>;
const EffectsTab = preloaded(lazyPart(() => import("../effects/EffectsTab").then((m) => m.EffectsTab), panelFrame(Sparkles, "vfx.title", noEffectsOn)));

export const TABS: ReadonlyArray<{ id: string; icon: LucideIcon; labelKey: string; panel: ComponentType<TabPanelProps> }> = [
  { id: "hotkeys", icon: Keyboard, labelKey: "tabs.hotkeys", panel: HotkeysTab },
  { id: "model", icon: Move, labelKey: "tabs.positions", panel: ModelTab },
  { id: "effects", icon: Sparkles, labelKey: "tabs.vfx", panel: EffectsTab },
];

const GRID_COLUMNS = ["grid-cols-1", "grid-cols-2", "grid-cols-3", "grid-cols-4", "grid-cols-5", "grid-cols-6"];

export function TabFrame(props: { activeTab: string; onTabChange: (tab: string) => void; isConnected: boolean }) {
  const { t } = useTranslation();
  const { activeTab, onTabChange } = props;
  const known = TABS.some((tab) => tab.id === activeTab);

  useEffect(() => {
    if (!known) onTabChange(TABS[0].id);
  }, [known, onTabChange]);

  return (
    <TabsPrimitive.Root value={activeTab} onValueChange={onTabChange} className="flex w-full max-w-7xl flex-col gap-4" data-testid="tab-frame">
      <TabsPrimitive.List className={`grid ${GRID_COLUMNS[Math.min(TABS.length, 6) - 1]} gap-1 rounded-xl bg-neutral-200 p-1 dark:bg-neutral-900`}>
        {TABS.map(({ id, icon: Icon, labelKey }) => (
          <TabsPrimitive.Trigger
            key={id}
            value={id}
            className="flex items-center justify-center gap-2 rounded-lg px-3 py-1.5 text-sm data-[state=active]:bg-white data-[state=active]:shadow-sm dark:data-[state=active]:bg-neutral-700"
          >
            <Icon className="size-4" />
            {t(labelKey)}
          </TabsPrimitive.Trigger>
        ))}
      </TabsPrimitive.List>
      {TABS.map(({ id, panel: Panel }) => (
        <TabsPrimitive.Content key={id} value={id} className="outline-none">
          <EntranceScope>
            <PartBoundary>
              <Panel isConnected={props.isConnected} />
            </PartBoundary>
          </EntranceScope>
        </TabsPrimitive.Content>
      ))}
    </TabsPrimitive.Root>
  );
}
