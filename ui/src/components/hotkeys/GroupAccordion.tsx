import * as AccordionPrimitive from "@radix-ui/react-accordion";
import { ChevronDown } from "lucide-react";
import { useTranslation } from "react-i18next";
import { hotkeyTypeLabel } from "../../i18n";
import type { BoardHotkey, Groups } from "../../services/hotkey_board";
import { ownEntry } from "../../services/name_table";
import { useAccordionStore } from "../../stores/accordion_store";
import { MasonryGrid } from "../tabs/panel_parts";
import { HotkeyButton } from "./HotkeyButton";

export interface GroupListProps {
  groups: Groups;
  /** Group keys in display order. */
  order: string[];
  /** The accordion store's list key for the open groups. */
  listKey: string;
  columns: number;
  isConnected: boolean;
  onClick: (hotkey: BoardHotkey) => void;
}

/** A group's title: the translated type name, or the key itself (a folder name is shown as written). */
function useGroupTitle() {
  // Re-renders the titles when the language changes.
  useTranslation();
  return (key: string) => (/^[A-Za-z0-9]+$/.test(key) ? hotkeyTypeLabel(key) : key);
}

export function HotkeyAccordionItem(props: { groupKey: string; title: string; entries: BoardHotkey[]; isConnected: boolean; onClick: (hotkey: BoardHotkey) => void }) {
  return (
    <AccordionPrimitive.Item value={props.groupKey} className="rounded-xl bg-white shadow-sm dark:bg-neutral-800" data-testid="hotkey-group" data-group={props.groupKey}>
      <AccordionPrimitive.Header>
        <AccordionPrimitive.Trigger className="group flex w-full items-center justify-between gap-2 px-4 py-3 text-left font-semibold">
          <span className="flex items-center gap-2">
            <span data-testid="hotkey-group-title">{props.title}</span>
            <span className="rounded-full bg-theme-100 px-2 text-xs text-theme-800 dark:bg-neutral-700 dark:text-neutral-200">{props.entries.length}</span>
          </span>
          <ChevronDown className="size-4 transition-transform group-data-[state=open]:rotate-180" />
        </AccordionPrimitive.Trigger>
      </AccordionPrimitive.Header>
      <AccordionPrimitive.Content className="px-4 pb-4">
        <div className="grid grid-cols-1 gap-4 sm:grid-cols-2">
          {props.entries.map((entry) => (
            <HotkeyButton key={entry.hotkeyID} hotkey={entry} isConnected={props.isConnected} onClick={props.onClick} />
          ))}
        </div>
      </AccordionPrimitive.Content>
    </AccordionPrimitive.Item>
  );
}

/** Collapsible group cards in the masonry grid; with no stored open list every group is open. */
export function GroupAccordion(props: GroupListProps) {
  const title = useGroupTitle();
  const stored = useAccordionStore((s) => s.expandedItems[props.listKey]);
  const setExpandedItems = useAccordionStore((s) => s.setExpandedItems);
  const open = stored && stored.length > 0 ? stored : props.order;
  if (props.order.length === 0) return null;
  return (
    <AccordionPrimitive.Root type="multiple" value={open} onValueChange={(ids) => setExpandedItems(props.listKey, ids)}>
      <MasonryGrid breakpoints={{ default: props.columns }}>
        {props.order.map((key) => (
          <HotkeyAccordionItem key={key} groupKey={key} title={title(key)} entries={ownEntry(props.groups, key) ?? []} isConnected={props.isConnected} onClick={props.onClick} />
        ))}
      </MasonryGrid>
    </AccordionPrimitive.Root>
  );
}
