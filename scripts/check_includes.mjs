// Checks that the C++ includes of src/ follow the modules' link lines: a file includes its own folder
// and what that folder's modules link (kelvane_module(... LIBS ...) in src/*/CMakeLists.txt), nothing
// else. A folder is the unit: shell/ and twitch/ hold several modules side by side, their headers
// unassigned. Exits 1 naming each file and include that breaks it.
//
// Usage: node scripts/check_includes.mjs [src dir]
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, posix, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

/**
 * What each folder of src/ may include besides itself, as its modules' LIBS stand. An entry is a
 * folder, a folder of platform/ (each one module) or a single header. "." is the files directly in
 * src/: the start-up, which links every module. Change a row here together with the link line.
 */
export const LAYERS = {
  common: [],
  platform: ["common"],
  shell: ["common", "platform/opener"],
  shell_net: ["common", "shell", "platform/credentials"],
  commands: ["common", "shell", "platform/opener"],
  graph: ["common", "shell", "platform/opener"],
  graph_keyboard: ["common", "shell", "graph", "platform/keyboard"],
  mox_parameters: ["common", "shell", "shell_net", "platform/audio", "platform/gamepad", "platform/hid",
    "platform/keyboard", "platform/nvml", "platform/sysinfo"],
  obs: ["common", "shell", "graph"],
  windows_focus: ["common", "shell", "graph", "platform/focus"],
  twitch: ["common", "shell", "shell_net", "graph", "platform/opener"],
  ".": ["common", "platform", "shell", "shell_net", "commands", "graph", "graph_keyboard", "mox_parameters", "obs",
    "windows_focus", "twitch"],
};
/** Files directly in src/ that a folder's module compiles (SOURCES ../file): they count as that folder's. */
export const OWNERS = { "audio_player.h": "commands", "audio_player.cpp": "commands" };

const SOURCE = /\.(h|hh|hpp|c|cc|cpp|cxx|inc|ipp|in)$/;
const INCLUDE = /^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)/;

function sourceFiles(dir, root = dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path, root));
    else if (SOURCE.test(name)) out.push(relative(root, path).split(sep).join("/"));
  }
  return out;
}

const isFile = (path) => existsSync(path) && statSync(path).isFile();

/**
 * The path under src/ an include names, as the compiler finds it: a quoted name first beside the
 * including file, then on the include path (src/); a quoted name found nowhere is a generated header
 * of the folder it names. Null for a header outside src/ (the system's, a library's).
 */
function resolveInclude(srcDir, layers, fromRel, name, quoted) {
  const inside = (abs) => {
    const rel = relative(srcDir, abs).split(sep).join("/");
    return rel === ".." || rel.startsWith("../") ? null : rel;
  };
  if (quoted) {
    const beside = resolve(srcDir, dirname(fromRel), name);
    if (isFile(beside)) return inside(beside);
  }
  const onPath = resolve(srcDir, name);
  if (isFile(onPath)) return inside(onPath);
  const norm = posix.normalize(name);
  return quoted && norm.includes("/") && Object.hasOwn(layers, norm.split("/")[0]) ? norm : null;
}

/** The folder a path under src/ belongs to: its first folder, or "." (or its owner) for a file directly in src/. */
function folderOf(rel, owners) {
  const slash = rel.indexOf("/");
  return slash < 0 ? (owners[rel] ?? ".") : rel.slice(0, slash);
}

const allows = (entry, rel) => rel === entry || rel.startsWith(`${entry}/`);

/** The faults in the tree under `srcDir`, as lines to print. */
export function checkTree(srcDir, layers = LAYERS, owners = OWNERS) {
  const faults = [];
  for (const rel of sourceFiles(srcDir)) {
    const from = folderOf(rel, owners);
    const allowed = Object.hasOwn(layers, from) ? layers[from] : null;
    if (!allowed) {
      faults.push(`${rel} is in no folder of the layering (LAYERS in scripts/check_includes.mjs)`);
      continue;
    }
    readFileSync(join(srcDir, rel), "utf8").split("\n").forEach((line, i) => {
      const m = INCLUDE.exec(line);
      if (!m) return;
      const name = m[1] ?? m[2];
      const to = resolveInclude(srcDir, layers, rel, name, m[1] !== undefined);
      if (to === null) return;
      const folder = folderOf(to, owners);
      if (folder === from || allowed.some((e) => e === folder || allows(e, to))) return;
      const may = allowed.length > 0 ? `may include only ${allowed.join(", ")}` : "may include no other folder";
      const shown = from === "." ? "the files directly in src/" : `${from}/`;
      faults.push(`wrong include: ${rel}:${i + 1} includes ${to} (${shown} ${may})`);
    });
  }
  return faults;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const srcDir = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "src"));
  const faults = checkTree(srcDir);
  for (const f of faults) console.error(f);
  if (faults.length > 0) {
    console.error(`${faults.length} include fault(s) under ${srcDir}`);
    process.exit(1);
  }
  console.log("includes: every include of src/ follows the modules' link lines");
}
