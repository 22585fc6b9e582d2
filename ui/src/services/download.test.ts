import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { downloadBlob, sanitizeDownloadName } from "./download";

describe("sanitizeDownloadName", () => {
  it.each([
    ["Warm.effects.json", "Warm.effects.json"],
    ["a/b\0c.csv", "a_b_c.csv"],
    ["../../etc/passwd", "_.._etc_passwd"],
    ["...hidden.md", "hidden.md"],
    ["/abs.pdf", "_abs.pdf"],
    ["..", "download"],
    ["", "download"],
    ["  ", "download"],
    ["名前 (1).json", "名前 (1).json"],
  ])("%j becomes %j", (input, expected) => {
    expect(sanitizeDownloadName(input)).toBe(expected);
  });
});

describe("downloadBlob", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    URL.createObjectURL = vi.fn(() => "blob:test/1");
    URL.revokeObjectURL = vi.fn();
  });
  afterEach(() => vi.useRealTimers());

  it("clicks a hidden link with the sanitised name, removes it and frees the URL later", () => {
    const clicked: Array<{ href: string; download: string }> = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ href: this.href, download: this.download });
    });
    const blob = new Blob(["{}"], { type: "application/json" });
    downloadBlob(".x/y.json", blob);
    expect(URL.createObjectURL).toHaveBeenCalledWith(blob);
    expect(clicked).toEqual([{ href: "blob:test/1", download: "x_y.json" }]);
    expect(document.querySelector("a[download]")).toBeNull();
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:test/1");
  });
});
