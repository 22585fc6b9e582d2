import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RESIZED_EVENT } from "../../platform/window";
import { flush, platform } from "../../test/fake_platform";
import { TitleBar } from "./TitleBar";

let maximized = false;
beforeEach(() => {
  platform.reset();
  maximized = false;
  platform.answers.set("plugin:os|os_type", () => "linux");
  platform.answers.set("plugin:window|is_maximized", () => maximized);
  platform.answers.set("plugin:window|maximize", () => void (maximized = true));
  platform.answers.set("plugin:window|unmaximize", () => void (maximized = false));
});
afterEach(cleanup);

async function mount(os = "linux") {
  platform.answers.set("plugin:os|os_type", () => os);
  const view = render(<TitleBar />);
  await act(flush);
  return view;
}

const windowCalls = () => platform.calls.filter((c) => c.cmd.startsWith("plugin:window|") && c.cmd !== "plugin:window|is_maximized").map((c) => c.cmd.slice(14));

describe("title bar", () => {
  it.each([
    ["linux", true],
    ["windows", true],
    ["macos", false],
  ])("on %s is drawn: %s", async (os, drawn) => {
    await mount(os);
    expect(screen.queryByTestId("title-bar") !== null).toBe(drawn);
    if (drawn) expect(screen.getByText("Kelvane")).toBeTruthy();
  });

  it("sends each button to the window service of the main window", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.click(screen.getByRole("button", { name: "Maximize" }));
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Restore" }));
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await act(flush);
    expect(windowCalls()).toEqual(["minimize", "maximize", "unmaximize", "close"]);
    expect(platform.calls.every((c) => !c.cmd.startsWith("plugin:window|") || c.args.label === "main")).toBe(true);
    // No button press reaches the drag region.
    expect(windowCalls()).not.toContain("start_dragging");
  });

  it("follows a maximise made elsewhere through the resized event, and stops listening when gone", async () => {
    const { unmount } = await mount();
    expect(screen.getByRole("button", { name: "Maximize" })).toBeTruthy();
    maximized = true;
    platform.emit(RESIZED_EVENT, { width: 1920, height: 1080 });
    await act(flush);
    expect(screen.getByRole("button", { name: "Restore" })).toBeTruthy();
    unmount();
    await flush();
    expect(platform.listenerCount(RESIZED_EVENT)).toBe(0);
  });

  it("drags on a press of the primary button and toggles the maximised state on a double press", async () => {
    await mount();
    const bar = screen.getByTestId("title-bar");
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 2, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    await act(flush);
    expect(windowCalls()).toEqual(["start_dragging", "internal_toggle_maximize"]);
  });

  it("logs failed window operations and stays usable", async () => {
    const errors = vi.spyOn(console, "warn").mockImplementation(() => {});
    for (const op of ["minimize", "close", "is_maximized"])
      platform.answers.set(`plugin:window|${op}`, () => {
        throw new Error(`${op} refused`);
      });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.click(screen.getByRole("button", { name: "Maximize" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await act(flush);
    expect(errors.mock.calls.map((c) => c[0])).toEqual([
      "Failed to get initial maximized state:",
      "Failed to minimize window:",
      "Failed to toggle maximize:",
      "Failed to close window:",
    ]);
    expect((screen.getByRole("button", { name: "Minimize" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
