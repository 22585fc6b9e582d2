import * as DialogPrimitive from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { PartBoundary } from "./PartBoundary";

/** Where dialogs mount: the root's portal element, else the document body. */
export const portalContainer = (): HTMLElement | undefined =>
  (document.querySelector(".portal-root") as HTMLElement | null) ?? undefined;

export const Dialog = DialogPrimitive.Root;
export const DialogTrigger = DialogPrimitive.Trigger;
export const DialogClose = DialogPrimitive.Close;

const CONTENT =
  "fixed left-1/2 top-1/2 z-50 max-h-[90vh] -translate-x-1/2 -translate-y-1/2 overflow-y-auto rounded-2xl bg-white shadow-lg data-[state=open]:animate-in data-[state=open]:fade-in-0 data-[state=open]:zoom-in-95 dark:bg-neutral-800";
const CARD = "grid w-full max-w-lg gap-4 p-6";

/**
 * The page's modal dialog: centred, rounded, over a blurred half-black overlay, with a close cross.
 * It fades in but leaves at once: a dialog still fading out would take the next Escape meant for the
 * one below it. A card shows its heading above the children; a bare dialog's children lay out the
 * whole dialog, its title and description there for screen readers only.
 */
export function DialogContent(props: {
  title: ReactNode;
  description?: ReactNode;
  bare?: boolean;
  className?: string;
  testId?: string;
  children?: ReactNode;
}) {
  const description = props.description ?? props.title;
  const shown = props.description !== undefined && !props.bare;
  return (
    <DialogPrimitive.Portal container={portalContainer()}>
      <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/50 backdrop-blur-sm data-[state=open]:animate-in data-[state=open]:fade-in-0" />
      <DialogPrimitive.Content data-testid={props.testId} className={`${CONTENT} ${props.bare ? "" : CARD} ${props.className ?? ""}`}>
        {props.bare ? (
          <DialogPrimitive.Title className="sr-only">{props.title}</DialogPrimitive.Title>
        ) : (
          <div className="flex flex-col gap-1.5">
            <DialogPrimitive.Title className="flex items-center gap-2 text-lg font-semibold">{props.title}</DialogPrimitive.Title>
            {shown && <DialogPrimitive.Description className="text-sm text-muted-foreground">{description}</DialogPrimitive.Description>}
          </div>
        )}
        {!shown && <DialogPrimitive.Description className="sr-only">{description}</DialogPrimitive.Description>}
        <PartBoundary>{props.children}</PartBoundary>
        <DialogPrimitive.Close aria-label="Close" className="absolute right-4 top-4 rounded-sm opacity-70 hover:opacity-100">
          <X className="size-4" />
        </DialogPrimitive.Close>
      </DialogPrimitive.Content>
    </DialogPrimitive.Portal>
  );
}
