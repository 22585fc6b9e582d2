import * as DialogPrimitive from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { portalContainer } from "../frame/Dialog";

/** A modal over a blurred overlay, opened by `trigger`, with a close cross. */
export function Modal(props: {
  trigger: ReactNode;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  title: ReactNode;
  description: ReactNode;
  /** Title and description for screen readers only. */
  hiddenHeading?: boolean;
  className: string;
  testId?: string;
  children: ReactNode;
}) {
  const heading = props.hiddenHeading ? "sr-only" : undefined;
  return (
    <DialogPrimitive.Root open={props.open} onOpenChange={props.onOpenChange}>
      <DialogPrimitive.Trigger asChild>{props.trigger}</DialogPrimitive.Trigger>
      <DialogPrimitive.Portal container={portalContainer()}>
        <DialogPrimitive.Overlay className="fixed inset-0 z-50 bg-black/50 backdrop-blur-sm" />
        <DialogPrimitive.Content
          data-testid={props.testId}
          className={`fixed left-1/2 top-1/2 z-50 max-h-[90vh] -translate-x-1/2 -translate-y-1/2 overflow-y-auto rounded-2xl bg-white shadow-lg dark:bg-neutral-800 ${props.className}`}
        >
          <DialogPrimitive.Title className={heading ?? "text-lg font-semibold"}>{props.title}</DialogPrimitive.Title>
          <DialogPrimitive.Description className={heading ?? "text-sm text-muted-foreground"}>{props.description}</DialogPrimitive.Description>
          {props.children}
          <DialogPrimitive.Close aria-label="Close" className="absolute right-3 top-3 opacity-70 hover:opacity-100">
            <X className="size-4" />
          </DialogPrimitive.Close>
        </DialogPrimitive.Content>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
}
