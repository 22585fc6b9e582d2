import { render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";

// The real bridge over a stand-in window bridge, not the fake door of the other tests.
vi.unmock("../platform");

// The services pick the bridge door when their modules load, so the window bridge is put in place first.
const answers = vi.hoisted(() => {
  const answers: Record<string, () => Promise<unknown>> = { get_platform: async () => "linux" };
  (window as unknown as Record<string, unknown>).__KELVANE__ = {
    invoke: (cmd: string) => (answers[cmd] ?? (async () => null))(),
    listen: async () => () => {},
  };
  return answers;
});

describe("App", () => {
  it("shows the platform the bridge answers, or the refusal text", async () => {
    const { unmount } = render(<App />);
    expect(screen.getByText("Kelvane")).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId("bridge-status").textContent).toBe("Platform: linux"));
    unmount();

    answers.get_platform = () => Promise.reject("Command get_platform not found");
    const errors: unknown[] = [];
    const original = console.error;
    console.error = (...a: unknown[]) => errors.push(a);
    try {
      render(<App />);
      await waitFor(() =>
        expect(screen.getByTestId("bridge-status").textContent).toBe(
          "Bridge unavailable: Command get_platform not found",
        ),
      );
    } finally {
      console.error = original;
    }
    expect(errors.length).toBeGreaterThan(0);
  });
});
