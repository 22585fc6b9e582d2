// The model icon as the PDF shows it: a 180 px circle rendered to a PNG, since jsPDF cannot clip.

const BOX = 200;
const ICON = 180;
const SETTLE_MS = 100;

const loaded = (img: HTMLImageElement) => img.complete && img.naturalWidth > 0;

function whenLoaded(img: HTMLImageElement): Promise<void> {
  return new Promise((resolve) => {
    const settle = () => setTimeout(resolve, SETTLE_MS);
    if (loaded(img)) return settle();
    img.onload = settle;
    img.onerror = () => resolve();
  });
}

/** The sheet's model icon as a PNG data URL; null when there is none or it cannot be drawn. */
export async function captureModelIcon(sheet: HTMLElement | null): Promise<string | null> {
  const source = [...(sheet?.querySelectorAll("img") ?? [])].find((img) => img.alt.includes("icon"));
  if (!source || !loaded(source)) return null;

  const box = document.createElement("div");
  Object.assign(box.style, {
    position: "fixed",
    left: "-10000px",
    top: "0",
    width: `${BOX}px`,
    height: `${BOX}px`,
    display: "flex",
    alignItems: "center",
    justifyContent: "center",
    background: "transparent",
  });
  const copy = document.createElement("img");
  copy.crossOrigin = "anonymous";
  Object.assign(copy.style, {
    width: `${ICON}px`,
    height: `${ICON}px`,
    objectFit: "cover",
    border: "none",
    borderRadius: "50%",
  });
  box.appendChild(copy);
  document.body.appendChild(box);
  try {
    const ready = whenLoaded(copy);
    copy.src = source.currentSrc || source.src;
    await ready;
    const { default: html2canvas } = await import("html2canvas-pro");
    const canvas = await html2canvas(box, {
      scale: 2,
      width: BOX,
      height: BOX,
      backgroundColor: null,
      useCORS: true,
      allowTaint: false,
      logging: false,
    });
    return canvas.toDataURL("image/png", 1);
  } catch (error) {
    console.error("Failed to capture icon:", error);
    return null;
  } finally {
    box.remove();
  }
}
