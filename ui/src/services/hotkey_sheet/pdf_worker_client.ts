// The page's side of the PDF worker: one worker, made on the first job and kept until ended.
import { useEffect, useMemo } from "react";
import type { PdfJob, PdfResult } from "./sheet";

type WorkerFactory = () => Worker;

const makePdfWorker: WorkerFactory = () =>
  new Worker(new URL("./pdf_worker.ts", import.meta.url), { type: "module", name: "pdfWorker" });

interface Pending {
  resolve(result: PdfResult): void;
  reject(error: Error): void;
}

export class PdfWorkerClient {
  private worker: Worker | null = null;
  private pending: Pending | null = null;

  constructor(private readonly create: WorkerFactory = makePdfWorker) {}

  get running(): boolean {
    return this.worker !== null;
  }

  generatePDF = (job: PdfJob): Promise<PdfResult> => {
    if (this.pending) return Promise.reject(new Error("A PDF is already being generated"));
    const worker = this.ensureWorker();
    return new Promise<PdfResult>((resolve, reject) => {
      this.pending = { resolve, reject };
      worker.postMessage({ type: "GENERATE_PDF", data: job });
    });
  };

  /** Ends the worker; a job still in it fails, so its caller is never left waiting. */
  terminateWorker = () => {
    if (!this.worker) return;
    this.worker.terminate();
    this.worker = null;
    this.settle((p) => p.reject(new Error("PDF worker terminated")));
  };

  private ensureWorker(): Worker {
    if (this.worker) return this.worker;
    const worker = this.create();
    worker.onmessage = (event: MessageEvent) => {
      const message = event.data as { type?: string; data?: PdfResult; error?: string };
      if (message?.type === "PDF_GENERATED" && message.data) {
        const data = message.data;
        this.settle((p) => p.resolve(data));
      } else if (message?.type === "PDF_ERROR") {
        this.settle((p) => p.reject(new Error(message.error || "PDF generation failed")));
      }
    };
    worker.onerror = (event: ErrorEvent) => {
      this.settle((p) => p.reject(new Error(`Worker error: ${event.message}`)));
    };
    this.worker = worker;
    return worker;
  }

  private settle(how: (p: Pending) => void) {
    const pending = this.pending;
    this.pending = null;
    if (pending) how(pending);
  }
}

/** One PDF worker client for the calling component, ended when it unmounts. */
export function usePdfWorker(create?: WorkerFactory) {
  const client = useMemo(() => new PdfWorkerClient(create), [create]);
  useEffect(() => client.terminateWorker, [client]);
  return client;
}
