import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { animationTimerManager } from "../../services/animation_timers";
import { useButtonStateStore } from "../../stores/button_state_store";
import { useModelInfoStore } from "../../stores/model_info_store";
import { useMoxConnectionStore } from "../../services/mox_connection_state";
import { CountdownTimer, HotkeyButton } from "./HotkeyButton";

const entry = (type: string, hotkeyID = "h1") => ({ hotkeyID, name: `${type} key`, type, file: "" });

beforeEach(() => {
  localStorage.clear();
  useButtonStateStore.getState().clearButtonStates();
  useModelInfoStore.setState({ currentModel: null });
  useMoxConnectionStore.setState({ modelId: "m1" });
});
afterEach(() => {
  cleanup();
  animationTimerManager.cleanup();
  vi.useRealTimers();
});

describe("HotkeyButton", () => {
  it.each([
    ["ChangeIdleAnimation", { isActive: true, isAnimating: false }, "active", "bg-sky-200"],
    ["ToggleExpression", { isActive: true, isAnimating: false }, "active", "bg-green-200"],
    ["TriggerAnimation", { isActive: true, isAnimating: true, animationDuration: 2 }, "animating", "bg-amber-100"],
    ["TriggerAnimation", { isActive: false, isAnimating: true, animationDuration: 0 }, "idle", "bg-theme-100"],
    ["ToggleExpression", { isActive: false, isAnimating: true, animationDuration: 2 }, "idle", "bg-theme-100"],
  ])("a %s button in state %j is drawn %s", (type, state, shown, colour) => {
    useButtonStateStore.getState().setButtonState("m1", "h1", state);
    render(<HotkeyButton hotkey={entry(type)} isConnected onClick={() => {}} />);
    const button = screen.getByRole("button");
    expect(button.dataset.state).toBe(shown);
    expect(button.className.split(" ")).toContain(colour);
    expect(screen.queryByTestId("countdown") !== null).toBe(shown === "animating");
  });

  it("is disabled while disconnected and passes its entry to the click handler", () => {
    const onClick = vi.fn();
    const hotkey = entry("ToggleExpression");
    const { rerender } = render(<HotkeyButton hotkey={hotkey} isConnected={false} onClick={onClick} />);
    expect(screen.getByRole("button").hasAttribute("disabled")).toBe(true);
    rerender(<HotkeyButton hotkey={hotkey} isConnected onClick={onClick} />);
    fireEvent.click(screen.getByTitle("ToggleExpression key"));
    expect(onClick).toHaveBeenCalledWith(hotkey);
  });

  it("labels its keys from the model file and follows the short-names setting without a reload", () => {
    useModelInfoStore.setState({
      currentModel: {
        name: "M",
        modelID: "m1",
        folderPath: "/m",
        files: {},
        lastModified: new Date(0),
        model: { Hotkeys: [{ HotkeyID: "h1", IsActive: true, Triggers: { Trigger1: "LeftControl", Trigger2: " ", Trigger3: "N1", ScreenButton: 2 } }] },
      },
    });
    render(<HotkeyButton hotkey={entry("ToggleExpression")} isConnected onClick={() => {}} />);
    expect(screen.getByTestId("trigger-keys").textContent).toBe("LeftControl + N1");
    localStorage.setItem("mox_use_short_trigger_keys", "true");
    act(() => void window.dispatchEvent(new StorageEvent("storage", { key: "mox_use_short_trigger_keys" })));
    expect(screen.getByTestId("trigger-keys").textContent).toBe("L-Ctrl + 1");
  });

  it("draws no key chip without triggers", () => {
    render(<HotkeyButton hotkey={entry("ToggleExpression")} triggers={{ Trigger1: "", Trigger2: "  " }} isConnected onClick={() => {}} />);
    expect(screen.queryByTestId("trigger-keys")).toBeNull();
  });
});

describe("CountdownTimer", () => {
  it("shows the full length at once and counts down in tenths to 0.0s", () => {
    vi.useFakeTimers();
    render(<CountdownTimer duration={2.5} timerId="t1" />);
    const shown = () => screen.getByTestId("countdown").textContent;
    expect(shown()).toBe("2.5s");
    act(() => void vi.advanceTimersByTime(100));
    expect(shown()).toBe("2.4s");
    act(() => void vi.advanceTimersByTime(2400));
    expect(shown()).toBe("0.0s");
    expect(animationTimerManager.isRunning).toBe(false);
  });

  it("shares the time left of a countdown with the same id", () => {
    vi.useFakeTimers();
    render(<CountdownTimer duration={3} timerId="shared" />);
    act(() => void vi.advanceTimersByTime(1000));
    render(<CountdownTimer duration={3} timerId="shared" />);
    act(() => void vi.advanceTimersByTime(100));
    expect(screen.getAllByTestId("countdown").map((c) => c.textContent)).toEqual(["1.9s", "1.9s"]);
  });

  it("shows 0.0s for a length of 0 and subscribes to nothing", () => {
    render(<CountdownTimer duration={0} timerId="zero" />);
    expect(screen.getByTestId("countdown").textContent).toBe("0.0s");
    expect(animationTimerManager.timerCount).toBe(0);
  });
});
