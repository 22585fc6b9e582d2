import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useColumnCount } from "../../hooks/useColumnCount";
import { moxService } from "../../services/mox_service";
import { useButtonStateStore } from "../../stores/button_state_store";
import { MasonryGrid } from "./panel_parts";
import { TabFrame } from "./TabFrame";

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  useButtonStateStore.getState().clearButtonStates();
  moxService.modelId = "";
});
afterEach(cleanup);

describe("TabFrame", () => {
  it("offers the three tabs in order and falls back to the Hotkeys tab for an unknown id", () => {
    const onTabChange = vi.fn();
    const { rerender } = render(<TabFrame activeTab="hotkeys" onTabChange={onTabChange} isConnected={false} />);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Hotkeys", "Positions", "Effects"]);
    expect(onTabChange).not.toHaveBeenCalled();
    rerender(<TabFrame activeTab="settings" onTabChange={onTabChange} isConnected={false} />);
    expect(onTabChange).toHaveBeenCalledWith("hotkeys");
  });

  it("mounts only the active panel", () => {
    const onTabChange = vi.fn();
    const { rerender } = render(<TabFrame activeTab="hotkeys" onTabChange={onTabChange} isConnected={false} />);
    expect(screen.getAllByRole("tabpanel")).toHaveLength(1);
    rerender(<TabFrame activeTab="effects" onTabChange={onTabChange} isConnected={false} />);
    expect(screen.getByRole("tab", { name: "Effects" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getAllByRole("tabpanel")).toHaveLength(1);
  });

});

describe("panel pieces", () => {
  it("keeps a column count per tab with its own default", () => {
    const hotkeys = renderHook(() => useColumnCount("hotkeys", 2));
    const vfx = renderHook(() => useColumnCount("vfx", 3));
    expect([hotkeys.result.current.columns, vfx.result.current.columns]).toEqual([2, 3]);
    expect(localStorage.getItem("mox_columns_hotkeys")).toBe("2");
    act(() => hotkeys.result.current.setColumns(1));
    expect(localStorage.getItem("mox_columns_hotkeys")).toBe("1");
    expect(hotkeys.result.current.breakpoints).toEqual({ default: 1 });
    expect(renderHook(() => useColumnCount("vfx", 3)).result.current.columns).toBe(3);
    localStorage.setItem("mox_columns_vfx", "9");
    expect(renderHook(() => useColumnCount("vfx", 3)).result.current.columns).toBe(3);
  });

  it("lays item i into column i mod N", () => {
    const { container } = render(
      <MasonryGrid breakpoints={{ default: 3 }}>
        {Array.from({ length: 10 }, (_, i) => (
          <div key={i}>{i}</div>
        ))}
      </MasonryGrid>,
    );
    const columns = [...container.querySelectorAll(".masonry-column")];
    expect(columns.map((c) => [...c.children].map((e) => e.textContent).join(","))).toEqual(["0,3,6,9", "1,4,7", "2,5,8"]);
  });
});
