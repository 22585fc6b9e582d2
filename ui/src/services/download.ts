// Files the page hands to the user go through the web view's download handling, which saves them
// in the user's download folder under the name given here.

const FALLBACK_NAME = "download";

/** A file name that stays inside the download folder: no "/" or NUL, no leading dots. */
export function sanitizeDownloadName(name: string): string {
  const cleaned = name.replace(/[/\0]/g, "_").replace(/^\.+/, "");
  return cleaned.trim() === "" ? FALLBACK_NAME : cleaned;
}

// The object URL must outlive the click until the web view has started reading it.
const REVOKE_AFTER_MS = 60_000;

/** Offers `blob` as a download named `name` (sanitised). */
export function downloadBlob(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = url;
  link.download = sanitizeDownloadName(name);
  link.rel = "noopener";
  link.style.display = "none";
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
  }
}
