import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { lazyPart, preloaded, preloadParts } from "./lazy_part";

afterEach(cleanup);

function Shown({ text }: { text: string }) {
  return <p>{text}</p>;
}

function Counter({ text }: { text: string }) {
  const [n, setN] = useState(0);
  return <button onClick={() => setN(n + 1)}>{`${text} ${n}`}</button>;
}

describe("a part off the first screen", () => {
  it("shows its fallback until its chunk arrives, then the part", async () => {
    let arrive: (c: typeof Shown) => void = () => {};
    const { Part } = lazyPart(() => new Promise<typeof Shown>((r) => (arrive = r)), ({ text }) => <p>waiting for {text}</p>);
    render(<Part text="panel" />);
    expect(screen.getByText("waiting for panel")).toBeTruthy();
    await act(async () => arrive(Shown));
    expect(await screen.findByText("panel")).toBeTruthy();
    expect(screen.queryByText("waiting for panel")).toBeNull();
  });

  it("keeps the part it showed on its chunk's arrival, state and all, when rendered again", async () => {
    let arrive: (c: typeof Counter) => void = () => {};
    const { Part } = lazyPart(() => new Promise<typeof Counter>((r) => (arrive = r)), () => <p>waiting</p>);
    const { rerender } = render(<Part text="first" />);
    await act(async () => arrive(Counter));
    fireEvent.click(screen.getByRole("button"));
    const shown = screen.getByRole("button");
    rerender(<Part text="again" />);
    expect(screen.getByRole("button")).toBe(shown);
    expect(shown.textContent).toBe("again 1");
  });

  it("renders at once, with no fallback, once preloaded, and fetches its chunk only once", async () => {
    const load = vi.fn(async () => Shown);
    const part = lazyPart(load, () => <p>waiting</p>);
    await part.preload();
    await part.preload();
    render(<part.Part text="panel" />);
    expect(screen.getByText("panel")).toBeTruthy();
    expect(screen.queryByText("waiting")).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("preloads every registered part, past one whose chunk fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failing = vi.fn(() => Promise.reject(new Error("gone")));
    const later = vi.fn(async () => Shown);
    preloaded(lazyPart(failing));
    const Later = preloaded(lazyPart(later));
    await preloadParts();
    expect(failing).toHaveBeenCalledTimes(1);
    expect(later).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalled();
    render(<Later text="after" />);
    expect(screen.getByText("after")).toBeTruthy();
  });
});
