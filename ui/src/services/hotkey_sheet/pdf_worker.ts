// The PDF worker: loads the writer and the two Noto Sans JP faces on its first job, draws the
// sheet and answers with the file. Ending the worker frees the fonts' megabytes.
import type { jsPDF as JsPdf } from "jspdf";
import { BOLD_FONT, REGULAR_FONT, drawHotkeySheet } from "./pdf_layout";
import type { PdfJob } from "./sheet";

type Writer = typeof JsPdf;

let writer: Promise<Writer> | null = null;

async function loadWriter(): Promise<Writer> {
  const [{ jsPDF }, regular, bold] = await Promise.all([
    import("jspdf"),
    import("../../generated/fonts/NotoSansJP-Normal.js"),
    import("../../generated/fonts/NotoSansJP-Bold.js"),
  ]);
  const faces: Array<[string, string]> = [
    [REGULAR_FONT, regular.default],
    [BOLD_FONT, bold.default],
  ];
  // Every document the writer makes from now on carries both faces.
  jsPDF.API.events.push([
    "addFonts",
    function (this: JsPdf) {
      for (const [name, data] of faces) {
        this.addFileToVFS(`${name}.ttf`, data);
        this.addFont(`${name}.ttf`, name, "normal");
      }
    },
  ]);
  return jsPDF;
}

self.onmessage = async (event: MessageEvent<{ type: string; data: PdfJob }>) => {
  if (event.data?.type !== "GENERATE_PDF") return;
  console.log("Worker: Starting PDF generation...");
  try {
    // A failed load is tried afresh by the next job.
    writer ??= loadWriter().catch((error: unknown) => {
      writer = null;
      throw error;
    });
    const { doc, filename } = drawHotkeySheet(await writer, event.data.data);
    const pdfBlob = doc.output("blob");
    console.log("Worker: PDF generation completed successfully");
    self.postMessage({ type: "PDF_GENERATED", data: { pdfBlob, filename } });
  } catch (error) {
    console.error("Worker: PDF generation failed:", error);
    const message = error instanceof Error && error.message ? error.message : "Unknown error occurred";
    self.postMessage({ type: "PDF_ERROR", error: message });
  }
};
