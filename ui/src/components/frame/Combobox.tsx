import * as PopoverPrimitive from "@radix-ui/react-popover";
import { Command } from "cmdk";
import { Check, ChevronsUpDown } from "lucide-react";
import { useState, type ReactNode } from "react";
import { portalContainer } from "./Dialog";

export interface ComboboxOption {
  value: string;
  label: string;
  searchKeywords?: string[];
}

export interface ComboboxProps {
  options: ComboboxOption[];
  value: string;
  onSelect: (value: string) => void;
  placeholder?: ReactNode;
  searchPlaceholder?: string;
  emptyMessage?: string;
  disabled?: boolean;
  className?: string;
  listClassName?: string;
}

/** A button showing the chosen option and a filtered list as wide as the button. */
export function Combobox({
  options,
  value,
  onSelect,
  placeholder = "Select option...",
  searchPlaceholder = "Search...",
  emptyMessage = "No options found.",
  disabled,
  className,
  listClassName,
}: ComboboxProps) {
  const [open, setOpen] = useState(false);
  const selected = options.find((o) => o.value === value);
  return (
    <PopoverPrimitive.Root open={open} onOpenChange={setOpen}>
      <PopoverPrimitive.Trigger
        role="combobox"
        aria-expanded={open}
        disabled={disabled}
        className={`inline-flex h-9 items-center justify-between gap-2 rounded-md border px-3 text-sm disabled:cursor-not-allowed disabled:opacity-50 ${className ?? ""}`}
      >
        <span className="truncate">{selected ? selected.label : placeholder}</span>
        <ChevronsUpDown className="size-4 shrink-0 opacity-50" />
      </PopoverPrimitive.Trigger>
      <PopoverPrimitive.Portal container={portalContainer()}>
        <PopoverPrimitive.Content
          align="start"
          sideOffset={4}
          className={`z-50 w-[var(--radix-popover-trigger-width)] rounded-md border bg-white p-0 shadow-md dark:bg-neutral-800 ${listClassName ?? ""}`}
        >
          <Command>
            <Command.Input autoFocus placeholder={searchPlaceholder} className="w-full border-b bg-transparent px-3 py-2 text-sm outline-none" />
            <Command.List className="max-h-[300px] overflow-y-auto p-1">
              <Command.Empty className="py-6 text-center text-sm">{emptyMessage}</Command.Empty>
              {options.map((o) => (
                <Command.Item
                  key={o.value}
                  value={o.value}
                  keywords={o.searchKeywords}
                  onSelect={() => {
                    onSelect(o.value === value ? "" : o.value);
                    setOpen(false);
                  }}
                  className="flex cursor-pointer items-center gap-2 rounded px-2 py-1.5 text-sm data-[selected=true]:bg-theme-100 dark:data-[selected=true]:bg-neutral-700"
                >
                  <Check className={`size-4 ${o.value === value ? "opacity-100" : "opacity-0"}`} />
                  {o.label}
                </Command.Item>
              ))}
            </Command.List>
          </Command>
        </PopoverPrimitive.Content>
      </PopoverPrimitive.Portal>
    </PopoverPrimitive.Root>
  );
}
