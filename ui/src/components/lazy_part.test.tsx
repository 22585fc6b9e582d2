import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { lazyPart, preloaded, preloadParts } from "./lazy_part";

afterEach(cleanup);

function Shown({ text }: { text: string }) {
  return <p>{text}</p>;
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
