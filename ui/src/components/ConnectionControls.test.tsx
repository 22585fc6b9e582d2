import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useMoxConnectionStore } from "../services/mox_connection_state";
import { ConnectionErrorAlert, ConnectionSettingsPopover, ConnectionToggle } from "./ConnectionControls";

afterEach(cleanup);

const popover = (over: Partial<Parameters<typeof ConnectionSettingsPopover>[0]> = {}) => ({
  port: "8001",
  onPortChange: vi.fn(),
  moxUrl: "",
  onMoxUrlChange: vi.fn(),
  useCustomUrl: false,
  onUseCustomUrlChange: vi.fn(),
  isConnected: false,
  isConnecting: false,
  ...over,
});

describe("connection store", () => {
  it("keeps an error through setDisconnected and clears it on a new attempt", () => {
    const s = useMoxConnectionStore.getState();
    s.updateModelInfo("M", "m");
    s.updateModels([{ modelName: "M", modelID: "m" }]);
    s.setConnectionError("Failed to connect: refused");
    s.setDisconnected();
    expect(useMoxConnectionStore.getState()).toMatchObject({
      connectionError: "Failed to connect: refused",
      modelName: "",
      modelId: "",
      models: [],
      isConnected: false,
    });
    s.setConnecting();
    expect(useMoxConnectionStore.getState()).toMatchObject({ isConnecting: true, connectionError: null });
    s.setConnected();
    expect(useMoxConnectionStore.getState()).toMatchObject({ isConnected: true, isConnecting: false });
  });
});

describe("connection controls", () => {
  it("shows the state text and disables the switch while connecting", () => {
    const toggle = vi.fn();
    const { rerender } = render(<ConnectionToggle isConnected={false} isConnecting={true} onToggleConnection={toggle} />);
    expect(screen.getByText("Connecting...")).toBeTruthy();
    expect((screen.getByRole("switch") as HTMLButtonElement).disabled).toBe(true);
    rerender(<ConnectionToggle isConnected={true} isConnecting={false} onToggleConnection={toggle} />);
    expect(screen.getByText("Connected")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch"));
    expect(toggle).toHaveBeenCalledTimes(1);
  });

  it("shows the port by default and locks every field while connected", () => {
    render(<ConnectionSettingsPopover {...popover({ isConnected: true })} />);
    fireEvent.click(screen.getByText("Port: 8001"));
    expect(screen.getByText("Default is 8001. Will connect to ws://localhost:8001")).toBeTruthy();
    expect((screen.getByRole("switch") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByPlaceholderText("8001") as HTMLInputElement).disabled).toBe(true);
  });

  it("opens as a labelled dialog from its trigger and closes on Escape or a second click", () => {
    render(<ConnectionSettingsPopover {...popover()} />);
    const trigger = screen.getByRole("button", { name: "Port: 8001" });
    for (const close of [() => fireEvent.keyDown(document.activeElement!, { key: "Escape" }), () => fireEvent.click(trigger)]) {
      fireEvent.click(trigger);
      expect(trigger.getAttribute("aria-expanded")).toBe("true");
      const dialog = screen.getByRole("dialog", { name: "Connection Settings" });
      expect(dialog.getAttribute("aria-describedby")).toBeTruthy();
      expect(screen.getByText("Configure the WebSocket connection for VTube Studio.").id).toBe(dialog.getAttribute("aria-describedby"));
      close();
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(trigger.getAttribute("aria-expanded")).toBe("false");
    }
  });

  it("marks an invalid custom address, but not an empty one", () => {
    const invalid = "Invalid input. Please enter an IP address or hostname (with optional port)";
    const { rerender } = render(<ConnectionSettingsPopover {...popover({ useCustomUrl: true, moxUrl: "" })} />);
    fireEvent.click(screen.getByText("IP:", { exact: false }));
    expect(screen.queryByText(invalid)).toBeNull();
    rerender(<ConnectionSettingsPopover {...popover({ useCustomUrl: true, moxUrl: "ws://x" })} />);
    expect(screen.getByText(invalid)).toBeTruthy();
    expect(screen.getByPlaceholderText("192.168.1.100:8001 or localhost:8001").getAttribute("aria-invalid")).toBe("true");
  });

  it("shows the error alert only with a text", () => {
    const { rerender } = render(<ConnectionErrorAlert connectionError={null} />);
    expect(screen.queryByRole("alert")).toBeNull();
    rerender(<ConnectionErrorAlert connectionError="" />);
    expect(screen.queryByRole("alert")).toBeNull();
    rerender(<ConnectionErrorAlert connectionError="Connection timeout - Could not connect to VTube Studio within 5 seconds" />);
    expect(screen.getByRole("alert").textContent).toContain("Connection Failed");
  });
});
