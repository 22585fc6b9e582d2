import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import "../test/dom_stubs";
import { flush, platform } from "../test/fake_platform";
import { Root } from "./Root";

describe("root", () => {
  it("lays out the title bar, the main page, the portal and the toasts, and runs the lifecycle around its mount", async () => {
    platform.reset();
    platform.answers.set("plugin:os|os_type", () => "linux");
    const lines: string[] = [];
    vi.spyOn(console, "log").mockImplementation((...a: unknown[]) => void lines.push(String(a[0])));
    const { container, unmount } = render(<Root />);
    await act(() => flush(10));
    const column = container.querySelector(".body > .root")!;
    expect([...column.children].map((c) => (c as HTMLElement).dataset.testid ?? c.tagName)).toEqual(["title-bar", "DIV"]);
    expect(column.nextElementSibling?.className).toBe("portal-root");
    expect(screen.getByTestId("connection-state").textContent).toBe("Disconnected");
    expect(lines).toContain("[Lifecycle] Starting app initialization...");
    unmount();
    await act(() => flush(10));
    expect(lines).toContain("[Lifecycle] Starting app cleanup...");
  });
});
