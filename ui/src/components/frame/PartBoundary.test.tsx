import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n, { changeLanguage } from "../../i18n";
import { moxService } from "../../services/mox_service";
import { useMoxConnectionStore } from "../../services/mox_connection_state";
import "../../test/dom_stubs";
import { TabFrame } from "../tabs/TabFrame";
import { Dialog, DialogContent } from "./Dialog";

// Parts that throw while they render, each when its case says so.
const broken = vi.hoisted(() => ({ board: false, header: false }));
vi.mock("../hotkeys/HotkeyAccordion", async (importOriginal) => {
  const real = await importOriginal<typeof import("../hotkeys/HotkeyAccordion")>();
  return {
    HotkeyAccordion: (props: Parameters<typeof real.HotkeyAccordion>[0]) => {
      if (broken.board) throw new TypeError("r[t(...)].push is not a function");
      return real.HotkeyAccordion(props);
    },
  };
});
vi.mock("../tabs/panel_parts", async (importOriginal) => {
  const real = await importOriginal<typeof import("../tabs/panel_parts")>();
  return {
    ...real,
    ColumnSelector: (props: Parameters<typeof real.ColumnSelector>[0]) => {
      if (broken.header) throw new TypeError("the header broke");
      return real.ColumnSelector(props);
    },
  };
});

const NOTICE = "This part of the page could not be shown.";
const panel = () => screen.getByRole("tabpanel");
// React reports each caught render fault to the window as well; the boundary is what these cases look at.
const quietFault = (event: ErrorEvent) => event.preventDefault();

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
  Object.assign(broken, { board: false, header: false });
  window.addEventListener("error", quietFault);
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(moxService, "requestExpressionState").mockImplementation(() => {});
  moxService.modelId = "m1";
  useMoxConnectionStore.setState({ isConnected: true, modelId: "m1" });
});
afterEach(async () => {
  cleanup();
  window.removeEventListener("error", quietFault);
  moxService.modelId = "";
  useMoxConnectionStore.setState({ isConnected: false, modelId: "" });
  await changeLanguage("en");
});

describe("a part of the page that cannot be drawn", () => {
  it("shows the notice in the board's place, and the board's grouping can still be changed", () => {
    broken.board = true;
    render(<TabFrame activeTab="hotkeys" onTabChange={() => {}} isConnected />);
    expect(within(panel()).getByRole("alert").textContent).toBe(NOTICE);
    expect(screen.getAllByRole("tab")).toHaveLength(3);
    fireEvent.click(screen.getByRole("combobox", { name: "Group By:" }));
    fireEvent.click(screen.getByRole("option", { name: "Folder" }));
    expect(within(panel()).queryByRole("alert")).toBeNull();
    expect(screen.getByTestId("folder-grouping-prompt")).toBeTruthy();
  });

  it("keeps a broken tab to its panel, which the next visit draws again", async () => {
    broken.header = true;
    const { rerender } = render(<TabFrame activeTab="hotkeys" onTabChange={() => {}} isConnected />);
    expect(within(panel()).getByRole("alert").textContent).toBe(NOTICE);
    await act(() => changeLanguage("es"));
    expect(within(panel()).getByRole("alert").textContent).toBe(i18n.t("common.partFailed"));
    expect(i18n.t("common.partFailed")).not.toBe(NOTICE);

    broken.header = false;
    rerender(<TabFrame activeTab="model" onTabChange={() => {}} isConnected={false} />);
    rerender(<TabFrame activeTab="hotkeys" onTabChange={() => {}} isConnected />);
    expect(within(panel()).queryByRole("alert")).toBeNull();
    expect(within(panel()).getByTestId("hotkeys-tab")).toBeTruthy();
  });

  it("keeps a dialog's title and close button when its body cannot be drawn", () => {
    const Broken = () => {
      throw new Error("the body broke");
    };
    render(
      <Dialog open>
        <DialogContent title="Model Data">
          <Broken />
        </DialogContent>
      </Dialog>,
    );
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("alert").textContent).toBe(NOTICE);
    expect(within(dialog).getByRole("heading", { name: "Model Data" })).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Close" })).toBeTruthy();
  });
});
