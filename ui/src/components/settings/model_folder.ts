import { exists, readDir } from "../../services/shell";

// Whether a chosen folder is VTube Studio's model folder: one of its sub-folders holds a ".vtube.json".

export type FolderCheck = { ok: true } | { ok: false; errorKey: string };

const MODEL_FILE_SUFFIX = ".vtube.json";

async function holdsModelFile(folder: string): Promise<boolean> {
  try {
    const entries = await readDir(folder);
    return entries.some((e) => !e.isDirectory && typeof e.name === "string" && e.name.endsWith(MODEL_FILE_SUFFIX));
  } catch {
    // A sub-folder that cannot be listed does not count, and does not fail the folder.
    return false;
  }
}

export async function validateModelFolder(path: string): Promise<FolderCheck> {
  try {
    if (!(await exists(path))) return { ok: false, errorKey: "moxFolder.folderNotExist" };
    let entries;
    try {
      entries = await readDir(path);
    } catch (error) {
      console.error("Error reading folder contents:", error);
      return { ok: false, errorKey: "moxFolder.cannotReadFolder" };
    }
    let count = 0;
    for (const entry of entries) {
      if (!entry.isDirectory || !entry.name) continue;
      if (await holdsModelFile(`${path}/${entry.name}`)) count++;
    }
    if (count === 0) return { ok: false, errorKey: "moxFolder.noMOXModels" };
    console.log(`Found ${count} VTube Studio models in folder:`, path);
    console.log("Folder validation passed for:", path);
    return { ok: true };
  } catch (error) {
    console.error("Error validating folder:", error);
    return { ok: false, errorKey: "moxFolder.validationFailed" };
  }
}
