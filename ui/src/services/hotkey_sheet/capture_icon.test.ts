import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { captureModelIcon } from "./capture_icon";

const render = vi.hoisted(() => vi.fn());
vi.mock("html2canvas-pro", () => ({ default: render }));

function sheetWith(alt: string, loaded: boolean) {
  const sheet = document.createElement("div");
  const img = document.createElement("img");
  img.alt = alt;
  img.src = "asset://localhost/models/icon.png";
  Object.defineProperty(img, "complete", { value: loaded });
  Object.defineProperty(img, "naturalWidth", { value: loaded ? 64 : 0 });
  sheet.appendChild(img);
  return sheet;
}

/** Settles the off-screen copy's load the way the web view would. */
function loadCopies() {
  const observer = new MutationObserver(() => {
    for (const img of document.body.querySelectorAll("img")) img.dispatchEvent(new Event("load"));
  });
  observer.observe(document.body, { childList: true, subtree: true });
  return observer;
}

beforeEach(() => {
  render.mockReset();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  document.body.innerHTML = "";
});

describe("model icon capture", () => {
  it.each([
    ["no sheet", null],
    ["no icon image", sheetWith("portrait", true)],
    ["an icon still loading", sheetWith("Model icon", false)],
  ])("answers null for %s", async (_, sheet) => {
    expect(await captureModelIcon(sheet)).toBeNull();
    expect(render).not.toHaveBeenCalled();
  });

  it("renders a round copy off screen to a PNG and removes it again", async () => {
    const observer = loadCopies();
    render.mockImplementation(async (box: HTMLElement) => {
      expect(box.isConnected).toBe(true);
      const copy = box.querySelector("img")!;
      expect([copy.src, copy.style.borderRadius, copy.style.width]).toEqual(["asset://localhost/models/icon.png", "50%", "180px"]);
      return { toDataURL: (type: string) => `data:${type};base64,AAAA` };
    });
    expect(await captureModelIcon(sheetWith("Model icon", true))).toBe("data:image/png;base64,AAAA");
    observer.disconnect();
    expect(render.mock.calls[0][1]).toMatchObject({ scale: 2, width: 200, height: 200, backgroundColor: null, useCORS: true, allowTaint: false, logging: false });
    expect(document.body.children).toHaveLength(0);
  });

  it("answers null and removes the copy when rendering fails", async () => {
    const observer = loadCopies();
    render.mockRejectedValue(new Error("tainted"));
    expect(await captureModelIcon(sheetWith("Model icon", true))).toBeNull();
    observer.disconnect();
    expect(document.body.children).toHaveLength(0);
  });
});
