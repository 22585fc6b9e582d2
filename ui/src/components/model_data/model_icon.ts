import type { CurrentModel } from "../../stores/model_info_store";

/** A local file as an address the web view may load: the shell's asset scheme, inside the file scope only. */
export function assetAddress(path: string): string {
  const absolute = path.startsWith("/") ? path : `/${path}`;
  return `asset://localhost${absolute.split("/").map(encodeURIComponent).join("/")}`;
}

/** The loadable address of the current model's icon, or null when its file names none. */
export function modelIconAddress(model: CurrentModel | null): string | null {
  const icon = model?.files?.Icon;
  if (typeof icon !== "string" || icon === "") return null;
  const path = icon.replace(/\\/g, "/");
  console.log("Setting model icon path:", path);
  const address = assetAddress(path);
  console.log("Converted to asset URL:", address);
  return address;
}
