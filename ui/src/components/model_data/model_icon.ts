import { modelIconUrl, type CurrentModel } from "../../services/model_file";

/** The loadable address of the current model's icon, or null when its file names none. */
export function modelIconAddress(model: CurrentModel | null): string | null {
  const address = modelIconUrl(model);
  if (address === null) return null;
  console.log("Setting model icon path:", String(model?.files?.Icon).replace(/\\/g, "/"));
  console.log("Converted to asset URL:", address);
  return address;
}
