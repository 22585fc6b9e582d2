import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useMoxConnectionStore } from "../../services/mox_connection_state";
import "../../test/dom_stubs";
import { flush, platform } from "../../test/fake_platform";
import { useButtonStateStore } from "../../stores/button_state_store";
import { LoadingOverlay } from "./LoadingOverlay";
import { MainPage } from "./MainPage";


// The connection service as the main page sees it: events, the model id, and the three requests.
const svc = vi.hoisted(() => ({ current: null as null | import("../../services/event_emitter").EventEmitter & Record<string, unknown> }));
vi.mock("../../services/mox_service", async () => {
  const { EventEmitter } = await import("../../services/event_emitter");
  class FakeService extends EventEmitter {
    modelId = "";
    url = "ws://localhost:8001";
    getMoxUrl = () => this.url;
    connect = vi.fn(async () => {});
    disconnect = vi.fn(async () => {});
    requestModelLoad = vi.fn();
  }
  svc.current = new FakeService() as never;
  return { moxService: svc.current };
});
const service = () =>
  svc.current as unknown as {
    modelId: string;
    url: string;
    connect: ReturnType<typeof vi.fn>;
    disconnect: ReturnType<typeof vi.fn>;
    requestModelLoad: ReturnType<typeof vi.fn>;
    emit(name: string, ...a: unknown[]): void;
    cleanup(): void;
  };

// The tab frame as the main page drives it: the active tab and a button per tab.
vi.mock("../tabs/TabFrame", async () => {
  const { createElement } = await import("react");
  return {
    TabFrame: ({ activeTab, onTabChange }: { activeTab: string; onTabChange: (tab: string) => void }) =>
      createElement(
        "div",
        { "data-testid": "tabs", "data-active": activeTab },
        ["hotkeys", "positions"].map((tab) => createElement("button", { key: tab, type: "button", onClick: () => onTabChange(tab) }, `tab ${tab}`)),
      ),
  };
});

const MODELS = [
  { modelName: "Hiyori", modelID: "h1" },
  { modelName: "Mao", modelID: "m1" },
];

beforeEach(() => {
  localStorage.clear();
  platform.reset();
  const s = service();
  s.cleanup();
  s.modelId = "";
  s.url = "ws://localhost:8001";
  s.connect.mockClear();
  s.disconnect.mockClear();
  s.requestModelLoad.mockReset();
  useMoxConnectionStore.setState({ isConnected: false, isConnecting: false, connectionError: null, modelName: "", modelId: "", models: [] });
  for (const channel of ["log", "warn", "error"] as const) vi.spyOn(console, channel).mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function mount() {
  const view = render(<MainPage />);
  await act(flush);
  return view;
}

const keys = () => ["mox_port", "mox_url", "mox_use_custom_url"].map((k) => localStorage.getItem(k));

async function connectWith(address: string) {
  localStorage.setItem("mox_use_custom_url", "true");
  localStorage.setItem("mox_url", "ws://localhost:8001");
  await mount();
  fireEvent.click(screen.getByRole("button", { name: /^IP: / }));
  fireEvent.change(screen.getByPlaceholderText("192.168.1.100:8001 or localhost:8001"), { target: { value: address } });
  fireEvent.click(screen.getByRole("switch", { name: "VTube Studio" }));
  await act(flush);
}

describe("first start", () => {
  it("writes the three address keys at once and shows the page disconnected", async () => {
    await mount();
    expect(keys()).toEqual(["8001", "ws://localhost:8001", "false"]);
    expect(screen.getByTestId("connection-state").textContent).toBe("Disconnected");
    expect(screen.getByRole("button", { name: "Port: 8001" })).toBeTruthy();
    const picker = screen.getByRole("combobox") as HTMLButtonElement;
    expect(picker.disabled).toBe(true);
    expect(picker.textContent).toBe("Connect to select model");
    expect(screen.getByTestId("mox-status-badge").dataset.state).toBe("none");
    expect(screen.getByTestId("app-version").textContent).toBe("Version: 2.1.0");
    expect(screen.getByTestId("tabs").dataset.active).toBe("hotkeys");
  });

  it("takes the service's address once when it differs from the stored one", async () => {
    service().url = "ws://studio.lan:9001";
    await mount();
    expect(localStorage.getItem("mox_url")).toBe("ws://studio.lan:9001");
  });
});

describe("connect and disconnect", () => {
  it.each([
    ["an address without a scheme", "192.168.1.100:8001", "ws://192.168.1.100:8001", "ws://192.168.1.100:8001"],
    ["a TLS address", "wss://vts.example.net:8001", "wss://vts.example.net:8001", "wss://vts.example.net:8001"],
  ])("connects to %s", async (_name, typed, url, stored) => {
    await connectWith(typed);
    expect(service().connect).toHaveBeenCalledWith(url);
    expect(localStorage.getItem("mox_url")).toBe(stored);
    expect(useMoxConnectionStore.getState().connectionError).toBeNull();
  });

  it("refuses a custom address with ws:// and stores nothing", async () => {
    await connectWith("ws://192.168.1.100:8001");
    expect(service().connect).not.toHaveBeenCalled();
    expect(useMoxConnectionStore.getState().connectionError).toBe(
      "Invalid input. Please enter an IP address, hostname, or WebSocket URL",
    );
    expect(screen.getByTestId("connection-error").textContent).toBe(useMoxConnectionStore.getState().connectionError);
    // The address stored before stays.
    expect(localStorage.getItem("mox_url")).toBe("ws://localhost:8001");
  });

  it("connects to the local machine's port without the custom switch, and disconnects when connected", async () => {
    localStorage.setItem("mox_port", "8123");
    await mount();
    fireEvent.click(screen.getByRole("switch", { name: "VTube Studio" }));
    expect(service().connect).toHaveBeenCalledWith("ws://localhost:8123");
    act(() => useMoxConnectionStore.setState({ isConnected: true }));
    fireEvent.click(screen.getByRole("switch", { name: "VTube Studio" }));
    expect(service().disconnect).toHaveBeenCalledTimes(1);
    expect(service().connect).toHaveBeenCalledTimes(1);
  });
});

describe("model selection", () => {
  async function connected() {
    vi.useFakeTimers();
    useMoxConnectionStore.setState({ isConnected: true, models: MODELS, modelName: "Hiyori" });
    service().modelId = "h1";
    render(<MainPage />);
    await act(() => vi.advanceTimersByTimeAsync(0));
  }
  const choose = (name: string) => {
    const picker = screen.getByRole("combobox") as HTMLButtonElement;
    if (picker.disabled) return;
    fireEvent.click(picker);
    fireEvent.click(screen.getByRole("option", { name }));
  };
  const picker = () => screen.getByRole("combobox") as HTMLButtonElement;

  it("sends nothing for the model already selected", async () => {
    await connected();
    choose("Hiyori");
    expect(service().requestModelLoad).not.toHaveBeenCalled();
  });

  it("ignores a second pick within 2000 ms even after the first load ended", async () => {
    await connected();
    choose("Mao");
    expect(service().requestModelLoad).toHaveBeenCalledWith("m1");
    expect(screen.getByText("Loading Model...")).toBeTruthy();
    act(() => service().emit("modelLoaded", {}));
    expect(screen.queryByTestId("model-loading")).toBeNull();
    expect(picker().disabled).toBe(true);
    choose("Mao");
    await act(() => vi.advanceTimersByTimeAsync(1999));
    expect(picker().disabled).toBe(true);
    expect(service().requestModelLoad).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(picker().disabled).toBe(false);
    choose("Mao");
    expect(service().requestModelLoad).toHaveBeenCalledTimes(2);
  });

  it("hides the overlay after 3000 ms but keeps the picker locked until the load times out at 10000 ms", async () => {
    await connected();
    choose("Mao");
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(screen.queryByText("Loading Model...")).toBeNull();
    expect(picker().disabled).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(7000));
    expect(picker().disabled).toBe(false);
    expect(console.warn).toHaveBeenCalledWith("Model loading timeout - clearing loading state");
  });

  it("ends the load on a refusal, and on a load reported after a reconnection", async () => {
    await connected();
    choose("Mao");
    act(() => service().emit("modelLoadFailed", "no such model"));
    expect(console.error).toHaveBeenCalledWith("Model load failed:", "no such model");
    expect(screen.queryByTestId("model-loading")).toBeNull();

    // A disconnection drops every listener of the service.
    act(() => useMoxConnectionStore.setState({ isConnected: false }));
    act(() => service().cleanup());
    act(() => useMoxConnectionStore.setState({ isConnected: true, models: MODELS, modelName: "Hiyori" }));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    choose("Mao");
    expect(screen.getByTestId("model-loading")).toBeTruthy();
    act(() => service().emit("modelLoaded", {}));
    expect(screen.queryByTestId("model-loading")).toBeNull();
  });

  it("ends the load when the request throws", async () => {
    await connected();
    service().requestModelLoad.mockImplementation(() => {
      throw new Error("socket gone");
    });
    choose("Mao");
    expect(console.error).toHaveBeenCalledWith("Failed to load model:", expect.any(Error));
    expect(screen.queryByTestId("model-loading")).toBeNull();
  });
});

describe("tabs", () => {
  it.each([
    ["a switch with a model loaded", "h1", "positions", false],
    ["a switch without a model", "", "positions", true],
    ["choosing the tab already shown", "h1", "hotkeys", true],
  ])("%s leaves countdowns running: %s", async (_, modelId, next, keeps) => {
    useButtonStateStore.getState().clearButtonStates();
    useButtonStateStore.getState().setButtonState("h1", "wave", { isActive: false, isAnimating: true, animationDuration: 3 });
    service().modelId = modelId;
    await mount();
    fireEvent.click(screen.getByText(`tab ${next}`));
    expect(screen.getByTestId("tabs").dataset.active).toBe(next);
    expect(useButtonStateStore.getState().getButtonState("h1", "wave")?.isAnimating).toBe(keeps);
  });
});

describe("loading overlay", () => {
  it.each([
    [3000, 2999, true],
    [3000, 3000, false],
    [0, 60000, true],
    [-1, 60000, true],
  ])("with time-out %s is shown after %s ms: %s", (timeout, elapsed, shown) => {
    vi.useFakeTimers();
    const onTimeout = vi.fn();
    render(<LoadingOverlay timeout={timeout} onTimeout={onTimeout} />);
    act(() => void vi.advanceTimersByTime(elapsed));
    expect(screen.queryByText("Loading...") !== null).toBe(shown);
    expect(onTimeout).toHaveBeenCalledTimes(shown ? 0 : 1);
  });
});
