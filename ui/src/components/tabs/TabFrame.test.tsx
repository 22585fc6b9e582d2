import { act, cleanup, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { useColumnCount } from "../../hooks/useColumnCount";
import { moxService } from "../../services/mox_service";
import { useButtonStateStore } from "../../stores/button_state_store";
import { MasonryGrid } from "./panel_parts";
import { TabFrame } from "./TabFrame";

// The Effects tab's chunk arrives only when a case lets it.
const effectsChunk = vi.hoisted(() => {
  let arrive = () => {};
  const arrived = new Promise<void>((resolve) => (arrive = resolve));
  return { arrived, arrive: () => arrive() };
});
vi.mock("../effects/EffectsTab", async (importOriginal) => {
  await effectsChunk.arrived;
  return importOriginal();
});
// Loaded ahead, so that its arrival is the gate opening alone and not also the module's first
// transform, which on a loaded machine outlasts the whole entrance.
beforeAll(() => vi.importActual("../effects/EffectsTab"));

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

  it("shows the Effects panel's frame and header while its chunk is on the way, and its entrance runs on unbroken when it arrives", async () => {
    vi.spyOn(moxService, "requestPostProcessingList").mockImplementation(() => {});
    const { rerender } = render(<TabFrame activeTab="effects" onTabChange={vi.fn()} isConnected={false} />);
    expect(screen.getByRole("tabpanel").textContent).toBe("");
    rerender(<TabFrame activeTab="effects" onTabChange={vi.fn()} isConnected />);
    const panel = screen.getByRole("tabpanel");
    expect(within(panel).getByRole("heading").textContent).toBe("Effects0");
    const frame = panel.firstElementChild as HTMLElement;
    // Well into the entrance, then the chunk arrives: the panel takes it over where it stands.
    await waitFor(() => expect(Number(frame.style.opacity)).toBeGreaterThan(0.5));
    const reached = Number(frame.style.opacity);
    const seen: number[] = [];
    const watch = new MutationObserver(() => {
      const now = panel.firstElementChild as HTMLElement | null;
      if (now && now !== frame) seen.push(Number(now.style.opacity));
    });
    watch.observe(panel, { subtree: true, childList: true, attributes: true, attributeFilter: ["style"] });
    // Waits for the chunk itself, not for a polling deadline, and lets React show the panel on its arrival.
    await act(async () => {
      effectsChunk.arrive();
      await import("../effects/EffectsTab");
    });
    const search = within(panel).getByPlaceholderText("Search effects...");
    const shown = panel.firstElementChild as HTMLElement;
    expect(shown).not.toBe(frame);
    expect(shown.contains(search)).toBe(true);
    expect(seen.length).toBeGreaterThan(0);
    expect(Math.min(...seen)).toBeGreaterThanOrEqual(reached);
    expect(within(panel).getAllByRole("heading").map((h) => h.textContent)).toEqual(["Effects0"]);
    await waitFor(() => expect(shown.style.opacity).toBe("1"));
    expect(shown.style.transform).toBe("none");
    watch.disconnect();

    // A panel that comes back later enters anew.
    rerender(<TabFrame activeTab="effects" onTabChange={vi.fn()} isConnected={false} />);
    await act(async () => {});
    rerender(<TabFrame activeTab="effects" onTabChange={vi.fn()} isConnected />);
    const again = panel.firstElementChild as HTMLElement;
    expect(Number(again.style.opacity)).toBeLessThan(0.5);
    await waitFor(() => expect(again.style.opacity).toBe("1"));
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
