import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useModelInfoStore } from "../../stores/model_info_store";
import { FakeWorker } from "../../test/fake_worker";
import { sheetModel } from "../../test/sheet_model";
import { HotkeySheetDialog, WORKER_IDLE_MS } from "./HotkeySheetDialog";

const downloads = vi.hoisted(() => [] as Array<{ name: string; blob: Blob }>);
vi.mock("../../services/download", () => ({
  downloadBlob: (name: string, blob: Blob) => downloads.push({ name, blob }),
}));

function renderDialog() {
  render(
    <HotkeySheetDialog>
      <button type="button">open sheet</button>
    </HotkeySheetDialog>,
  );
  fireEvent.click(screen.getByText("open sheet"));
}

const flush = () => act(async () => {});

beforeEach(() => {
  downloads.length = 0;
  FakeWorker.made = [];
  localStorage.clear();
  vi.stubGlobal("Worker", FakeWorker);
  for (const channel of ["log", "warn", "error"] as const) vi.spyOn(console, channel).mockImplementation(() => {});
  useModelInfoStore.setState({ currentModel: sheetModel() });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("hotkey sheet dialog", () => {
  it("shows the grouped sheet and regroups by type", () => {
    renderDialog();
    const titles = () => screen.getAllByTestId("sheet-group").map((g) => g.querySelector("h3")!.textContent);
    expect(titles()).toEqual(["Faces", "Moves", "No Folder"]);
    fireEvent.change(screen.getByRole("combobox", { name: "By" }), { target: { value: "type" } });
    expect(titles()).toEqual(["Toggle Expression", "Trigger Animation", "Unset"]);
    expect(screen.getAllByTestId("sheet-trigger").map((e) => e.textContent)).toContain("LeftControl + A");
  });

  it("starts one PDF job for a fast double click and downloads its file once", async () => {
    renderDialog();
    const button = screen.getByTestId("download-pdf");
    // Both clicks land before the page redraws the button as disabled.
    await act(async () => {
      button.click();
      button.click();
    });
    expect(FakeWorker.made).toHaveLength(1);
    const worker = FakeWorker.made[0];
    expect(worker.posted).toHaveLength(1);
    expect((button as HTMLButtonElement).disabled).toBe(true);
    const job = (worker.posted[0] as { data: { groupedHotkeys: Array<[string, unknown[]]>; translations: unknown } }).data;
    expect(job.groupedHotkeys.map(([title]) => title)).toEqual(["Faces", "Moves", "No Folder"]);
    expect(job.translations).toEqual({ noModelLoaded: "No Model Loaded", artist: "Artist", rigger: "Rigger" });

    const pdfBlob = new Blob(["%PDF"]);
    await act(async () => worker.answer({ type: "PDF_GENERATED", data: { pdfBlob, filename: "テストモデル_hotkeys.pdf" } }));
    expect(downloads).toEqual([{ name: "テストモデル_hotkeys.pdf", blob: pdfBlob }]);
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it("downloads nothing when the worker fails, and lets the next click try again", async () => {
    renderDialog();
    fireEvent.click(screen.getByTestId("download-pdf"));
    await flush();
    await act(async () => FakeWorker.made[0].answer({ type: "PDF_ERROR", error: "broken" }));
    expect(downloads).toEqual([]);
    fireEvent.click(screen.getByTestId("download-pdf"));
    await flush();
    expect(FakeWorker.made[0].posted).toHaveLength(2);
  });

  it.each([
    ["download-csv", "テストモデル_hotkeys.csv", "text/csv;charset=utf-8;"],
    ["download-markdown", "テストモデル_hotkeys.md", "text/markdown"],
  ])("%s saves %s", (button, name, type) => {
    renderDialog();
    fireEvent.click(screen.getByTestId(button));
    expect(downloads.map((d) => [d.name, d.blob.type])).toEqual([[name, type]]);
  });

  it("ends the worker a second after closing, unless reopened within it", async () => {
    vi.useFakeTimers();
    renderDialog();
    fireEvent.click(screen.getByTestId("download-pdf"));
    await flush();
    const worker = FakeWorker.made[0];
    await act(async () => worker.answer({ type: "PDF_GENERATED", data: { pdfBlob: new Blob([]), filename: "x.pdf" } }));

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    act(() => vi.advanceTimersByTime(WORKER_IDLE_MS - 1));
    fireEvent.click(screen.getByText("open sheet"));
    act(() => vi.advanceTimersByTime(WORKER_IDLE_MS * 2));
    expect(worker.terminated).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    act(() => vi.advanceTimersByTime(WORKER_IDLE_MS));
    expect(worker.terminated).toBe(true);
  });

  it("keeps saved themes, and deleting the selected one clears the choice", () => {
    renderDialog();
    fireEvent.change(screen.getByRole("textbox", { name: "Background Color text" }), { target: { value: "#101010" } });
    const name = screen.getByPlaceholderText("Theme name...");
    fireEvent.change(name, { target: { value: " Night " } });
    fireEvent.keyDown(name, { key: "Enter" });
    expect(JSON.parse(localStorage.getItem("mox-preview-themes")!)).toEqual([
      { name: "Night", backgroundColor: "#101010", primaryColor: "#2c3e50", secondaryColor: "#7f8c8d", triggerColor: "#6b7280", isDefault: false },
    ]);
    const themes = screen.getByRole("combobox", { name: "Theme" });
    expect((screen.getByRole("button", { name: "Cannot delete default theme" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(themes, { target: { value: "0" } });
    expect((screen.getByRole("textbox", { name: "Background Color text" }) as HTMLInputElement).value).toBe("#ffffff");
    fireEvent.change(themes, { target: { value: "1" } });
    expect((screen.getByRole("textbox", { name: "Background Color text" }) as HTMLInputElement).value).toBe("#101010");
    fireEvent.click(screen.getByRole("button", { name: "Delete selected theme" }));
    expect(localStorage.getItem("mox-preview-themes")).toBe("[]");
    expect((themes as HTMLSelectElement).value).toBe("");
  });
});
