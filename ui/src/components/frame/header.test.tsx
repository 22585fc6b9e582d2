import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useFolderSettingsStore } from "../../stores/folder_settings_store";
import "../../test/dom_stubs";
import { flush, platform } from "../../test/fake_platform";
import { ConnectionSettingsPopover } from "../ConnectionControls";
import { Combobox } from "./Combobox";
import { modelIconUrl } from "../../services/model_file";
import { ModelAvatar, MOXStatusBadge } from "./ModelAvatar";


beforeEach(() => platform.reset());
afterEach(cleanup);

describe("combobox", () => {
  const OPTIONS = [
    { value: "hiyori", label: "Hiyori" },
    { value: "mao", label: "Mao", searchKeywords: ["cat"] },
    { value: "natori", label: "Natori" },
  ];

  it("filters by value and keywords, marks the selected option and reports picks", () => {
    const onSelect = vi.fn();
    render(<Combobox options={OPTIONS} value="mao" onSelect={onSelect} />);
    const button = screen.getByRole("combobox");
    expect(button.textContent).toBe("Mao");
    fireEvent.click(button);
    const filter = screen.getByPlaceholderText("Search...");
    expect(document.activeElement).toBe(filter);
    fireEvent.change(filter, { target: { value: "cat" } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["Mao"]);
    fireEvent.change(filter, { target: { value: "zzz" } });
    expect(screen.getByText("No options found.")).toBeTruthy();
    fireEvent.change(filter, { target: { value: "" } });
    expect(screen.getByRole("option", { name: "Mao" }).querySelector("svg")?.getAttribute("class")).toContain("opacity-100");
    fireEvent.click(screen.getByRole("option", { name: "Natori" }));
    expect(onSelect).toHaveBeenLastCalledWith("natori");
    expect(screen.queryByRole("option")).toBeNull();
    fireEvent.click(button);
    fireEvent.click(screen.getByRole("option", { name: "Mao" }));
    expect(onSelect).toHaveBeenLastCalledWith("");
  });

  it("shows the placeholder for a value no option has", () => {
    render(<Combobox options={OPTIONS} value="gone" onSelect={() => {}} />);
    expect(screen.getByRole("combobox").textContent).toBe("Select option...");
  });
});

describe("model avatar", () => {
  it.each([
    [true, true, "linked", "VTube Studio folder connected"],
    [true, false, "granted", "MOX folder mounted but not connected to WebSocket"],
    [false, true, "none", "VTube Studio folder not connected"],
    [false, false, "none", "VTube Studio folder not connected"],
  ])("folder granted %s, connected %s: badge %s", (granted, connected, state, tip) => {
    render(<MOXStatusBadge granted={granted} connected={connected} />);
    const badge = screen.getByTestId("mox-status-badge");
    expect(badge.dataset.state).toBe(state);
    expect(badge.title).toBe(tip);
  });

  it("loads the icon the model file names through the asset protocol, and none without one", () => {
    const model = (files: Record<string, string>) =>
      ({ name: "M", modelID: "m", folderPath: "/models/M", model: {}, lastModified: new Date(0), files }) as never;
    expect(modelIconUrl(model({ Icon: "/models/M/icon dir/ic.png" }))).toBe("asset://localhost/models/M/icon%20dir/ic.png");
    expect(modelIconUrl(model({}))).toBeNull();
    expect(modelIconUrl(null)).toBeNull();
  });

  it("with a granted folder but no link, the avatar is disabled", async () => {
    useFolderSettingsStore.setState({ folderPath: "/models", hasPermission: true });
    render(<ModelAvatar isConnected={false} />);
    await act(flush);
    const button = screen.getByRole("button") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe("MOX folder mounted but not connected to WebSocket");
    expect(screen.getByTestId("mox-status-badge").dataset.state).toBe("granted");
    useFolderSettingsStore.setState({ folderPath: null, hasPermission: false });
  });
});

describe("custom address warning", () => {
  it.each([
    ["192.168.1.100:8001", true],
    ["my-pc.local", true],
    ["localhost:8001", false],
    ["127.0.0.1:8001", false],
    ["wss://vts.example.net", false],
    ["ws://bad", false],
    ["", false],
  ])("%j warns that the token travels unencrypted: %s", (moxUrl, warns) => {
    render(
      <ConnectionSettingsPopover
        port="8001"
        onPortChange={() => {}}
        moxUrl={moxUrl}
        onMoxUrlChange={() => {}}
        useCustomUrl
        onUseCustomUrlChange={() => {}}
        isConnected={false}
        isConnecting={false}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /^IP:/ }));
    expect(screen.queryByTestId("unencrypted-warning") !== null).toBe(warns);
  });
});
