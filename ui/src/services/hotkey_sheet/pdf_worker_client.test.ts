import { describe, expect, it } from "vitest";
import { PdfWorkerClient } from "./pdf_worker_client";
import type { PdfJob } from "./sheet";
import { FakeWorker } from "../../test/fake_worker";

const JOB = { config: {} } as PdfJob;

function client() {
  FakeWorker.made = [];
  return new PdfWorkerClient(() => new FakeWorker() as unknown as Worker);
}

describe("PDF worker client", () => {
  it("makes the worker on the first job, reuses it, and makes a new one after it ends", async () => {
    const c = client();
    expect(FakeWorker.made).toHaveLength(0);
    const blob = new Blob(["%PDF"]);
    const first = c.generatePDF(JOB);
    expect(FakeWorker.made[0].posted).toEqual([{ type: "GENERATE_PDF", data: JOB }]);
    FakeWorker.made[0].answer({ type: "PDF_GENERATED", data: { pdfBlob: blob, filename: "a_hotkeys.pdf" } });
    await expect(first).resolves.toEqual({ pdfBlob: blob, filename: "a_hotkeys.pdf" });

    const second = c.generatePDF(JOB);
    expect(FakeWorker.made).toHaveLength(1);
    FakeWorker.made[0].answer({ type: "PDF_GENERATED", data: { pdfBlob: blob, filename: "b" } });
    await second;

    c.terminateWorker();
    expect(FakeWorker.made[0].terminated).toBe(true);
    expect(c.running).toBe(false);
    void c.generatePDF(JOB);
    expect(FakeWorker.made).toHaveLength(2);
  });

  it.each([
    ["an error answer", (w: FakeWorker) => w.answer({ type: "PDF_ERROR", error: "font broke" }), "font broke"],
    ["an error answer without text", (w: FakeWorker) => w.answer({ type: "PDF_ERROR" }), "PDF generation failed"],
    ["an error event", (w: FakeWorker) => w.onerror?.({ message: "script failed" } as ErrorEvent), "Worker error: script failed"],
  ])("rejects on %s", async (_, fail, message) => {
    const c = client();
    const job = c.generatePDF(JOB);
    fail(FakeWorker.made[0]);
    await expect(job).rejects.toThrow(message);
  });

  it("fails a job still in the worker when it ends, and refuses a second job meanwhile", async () => {
    const c = client();
    const job = c.generatePDF(JOB);
    await expect(c.generatePDF(JOB)).rejects.toThrow("already");
    expect(FakeWorker.made[0].posted).toHaveLength(1);
    c.terminateWorker();
    await expect(job).rejects.toThrow("terminated");
    // A late answer from the ended worker settles nothing new.
    FakeWorker.made[0].answer({ type: "PDF_GENERATED", data: { pdfBlob: new Blob([]), filename: "x" } });
  });
});
