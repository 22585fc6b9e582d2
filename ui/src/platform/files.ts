import { invoke } from "./index";

// The shell's dialogs, file access (within the granted scope) and OS facts.

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile?: boolean;
  isSymlink?: boolean;
}

export const exists = (path: string) => invoke<boolean>("plugin:fs|exists", { path });
export const readDir = (path: string) => invoke<DirEntry[]>("plugin:fs|read_dir", { path });
export const readTextFile = (path: string) => invoke<string>("plugin:fs|read_text_file", { path });
export const osType = () => invoke<string>("plugin:os|os_type");

/** The folder the user picked, or null when the dialog was cancelled. The pick widens the file scope. */
export const pickFolder = (title?: string, defaultPath?: string) =>
  invoke<string | null>("plugin:dialog|open", { options: { directory: true, multiple: false, title, defaultPath } });

/** Adds a folder the user picked earlier to the page's file scope. */
export const allowDirectory = (directoryPath: string) => invoke<void>("allow_directory_in_fs_scope", { directoryPath });

/** The shell's number for the program's data folder as a base of relative paths. */
const APP_DATA = 14;

/** Writes a file of the program's data folder, named relative to it. Nothing makes that folder before
 * the page's first write on a first start, so the write makes it. */
export async function writeAppDataFile(path: string, data: string): Promise<void> {
  await invoke<void>("plugin:fs|mkdir", { path: ".", options: { baseDir: APP_DATA, recursive: true } });
  await invoke<void>("plugin:fs|write_text_file", { path, data, options: { baseDir: APP_DATA } });
}
