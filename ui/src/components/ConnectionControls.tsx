import * as PopoverPrimitive from "@radix-ui/react-popover";
import * as SwitchPrimitive from "@radix-ui/react-switch";
import { useTranslation } from "react-i18next";
import { isLoopbackAddress, isValidMoxAddress } from "../services/mox_requests";

export function Switch(props: { checked: boolean; disabled?: boolean; onChange: (value: boolean) => void; label: string }) {
  return (
    <SwitchPrimitive.Root
      aria-label={props.label}
      checked={props.checked}
      disabled={props.disabled}
      onCheckedChange={props.onChange}
      className="inline-flex h-5 w-9 items-center rounded-full bg-neutral-300 transition-colors disabled:opacity-50 data-[state=checked]:bg-theme-600 dark:bg-neutral-700"
    >
      <SwitchPrimitive.Thumb className="size-4 translate-x-0.5 rounded-full bg-white transition-transform data-[state=checked]:translate-x-4" />
    </SwitchPrimitive.Root>
  );
}

export function ConnectionToggle(props: { isConnected: boolean; isConnecting: boolean; onToggleConnection: () => void }) {
  const { t } = useTranslation();
  const state = props.isConnecting
    ? t("header.connecting")
    : props.isConnected
      ? t("header.connected")
      : t("header.disconnected");
  return (
    <div className="flex items-center gap-2">
      <span data-testid="connection-state" className="text-sm">
        {state}
      </span>
      <Switch
        label="VTube Studio"
        checked={props.isConnected}
        disabled={props.isConnecting}
        onChange={() => props.onToggleConnection()}
      />
    </div>
  );
}

export interface ConnectionSettingsPopoverProps {
  port: string;
  onPortChange: (port: string) => void;
  moxUrl: string;
  onMoxUrlChange: (url: string) => void;
  useCustomUrl: boolean;
  onUseCustomUrlChange: (value: boolean) => void;
  isConnected: boolean;
  isConnecting: boolean;
}

export function ConnectionSettingsPopover(props: ConnectionSettingsPopoverProps) {
  const { t } = useTranslation();
  const locked = props.isConnected || props.isConnecting;
  const invalid = props.moxUrl !== "" && !isValidMoxAddress(props.moxUrl);
  // The session token is sent in the clear over ws:// to whatever host is named here.
  const unencrypted =
    !invalid && props.moxUrl !== "" && !props.moxUrl.trim().startsWith("wss://") && !isLoopbackAddress(props.moxUrl);
  return (
    <PopoverPrimitive.Root>
      <PopoverPrimitive.Trigger className="rounded-md border px-2 py-1 text-xs">
        {props.useCustomUrl ? `${t("header.ip")}: ${props.moxUrl}` : `${t("header.port")}: ${props.port}`}
      </PopoverPrimitive.Trigger>
      <PopoverPrimitive.Portal>
        <PopoverPrimitive.Content
          align="end"
          sideOffset={8}
          className="z-10 w-80 space-y-3 rounded-md border bg-white p-4 dark:bg-neutral-800"
        >
          <div>
            <PopoverPrimitive.Title asChild>
              <h4 className="font-medium">{t("header.connectionSettings")}</h4>
            </PopoverPrimitive.Title>
            <PopoverPrimitive.Description className="text-xs text-muted-foreground">
              {t("header.connectionSettingsDescription")}
            </PopoverPrimitive.Description>
          </div>
          <label className="flex items-center justify-between gap-2 text-sm">
            {t("header.useCustomUrl")}
            <Switch
              label={t("header.useCustomUrl")}
              checked={props.useCustomUrl}
              disabled={locked}
              onChange={props.onUseCustomUrlChange}
            />
          </label>
          {props.useCustomUrl ? (
            <div className="space-y-1">
              <label className="text-sm" htmlFor="mox-address">
                {t("header.ipAddressOrHostname")}
              </label>
              <input
                id="mox-address"
                value={props.moxUrl}
                placeholder={t("header.ipPlaceholder")}
                disabled={locked}
                aria-invalid={invalid}
                onChange={(e) => props.onMoxUrlChange(e.target.value)}
                className={`w-full rounded border px-2 py-1 text-sm ${invalid ? "bg-red-100 dark:bg-red-900/40" : ""}`}
              />
              {invalid && <p className="text-xs text-red-500">{t("header.invalidInput")}</p>}
              {unencrypted && (
                <p data-testid="unencrypted-warning" className="text-xs text-amber-600 dark:text-amber-300">
                  {t("header.unencryptedWarning")}
                </p>
              )}
              <p className="text-xs text-muted-foreground">{t("header.ipHelp")}</p>
            </div>
          ) : (
            <div className="space-y-1">
              <label className="text-sm" htmlFor="mox-port">
                {t("header.portNumber")}
              </label>
              <input
                id="mox-port"
                type="number"
                min={1}
                max={65535}
                value={props.port}
                placeholder="8001"
                disabled={locked}
                onChange={(e) => props.onPortChange(e.target.value)}
                className="w-full rounded border px-2 py-1 text-sm"
              />
              <p className="text-xs text-muted-foreground">{t("header.portHelp", { port: props.port })}</p>
            </div>
          )}
          <p className="text-xs text-muted-foreground">{t("header.restartNote")}</p>
        </PopoverPrimitive.Content>
      </PopoverPrimitive.Portal>
    </PopoverPrimitive.Root>
  );
}

export function ConnectionErrorAlert(props: { connectionError: string | null }) {
  const { t } = useTranslation();
  if (!props.connectionError) return null;
  return (
    <div role="alert" className="flex gap-2 rounded-md border border-red-500 p-3 text-red-500">
      <span aria-hidden="true">⚠</span>
      <div>
        <div className="font-medium">{t("header.connectionFailed")}</div>
        <div data-testid="connection-error" className="text-sm">
          {props.connectionError}
        </div>
      </div>
    </div>
  );
}
