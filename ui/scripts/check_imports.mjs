// Checks that the page's imports run one way (components → hooks → stores → services → platform)
// and that no files import each other in a circle. Tests and their helpers are left out: they may
// reach any layer. Exits 1 with the offending files named.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

/** Highest first: a file may import its own layer or any below it (but see THROUGH_SERVICES). */
const LAYERS = ["components", "hooks", "stores", "services", "platform"];
/** Layers that reach the platform only through services. */
const THROUGH_SERVICES = ["components", "hooks"];
/** Folders any layer may import; they import only each other and platform. */
const SHARED = ["i18n", "assets", "generated"];
/** The page's entry, which may import anything and which nothing imports. */
const ENTRY = "main.tsx";

/** Vitest's own test names (see vite.config.ts) and the tests' shared helpers. */
const isTest = (rel) => /\.(test|spec)\.[cm]?[jt]sx?$/.test(rel) || rel.startsWith("test/");

function sourceFiles(dir, root = dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path, root));
    else if (/\.(tsx?|js)$/.test(name) && !name.endsWith(".d.ts")) out.push(relative(root, path));
  }
  return out;
}

/** The relative module names `text` imports, statically or dynamically, types included. */
function importedNames(fileName, text) {
  const sf = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, true);
  const names = [];
  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier) {
      names.push(node.moduleSpecifier.text);
    } else if (
      ts.isCallExpression(node) &&
      node.expression.kind === ts.SyntaxKind.ImportKeyword &&
      node.arguments.length === 1 &&
      ts.isStringLiteral(node.arguments[0])
    ) {
      names.push(node.arguments[0].text);
    } else if (ts.isImportTypeNode(node) && ts.isLiteralTypeNode(node.argument)) {
      names.push(node.argument.literal.text);
    }
    ts.forEachChild(node, visit);
  };
  visit(sf);
  return names.filter((n) => n.startsWith("."));
}

function resolveImport(srcDir, fromRel, name) {
  const base = resolve(srcDir, dirname(fromRel), name.replace(/\?.*$/, ""));
  for (const cand of [base, `${base}.ts`, `${base}.tsx`, `${base}.js`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (existsSync(cand) && statSync(cand).isFile()) return relative(srcDir, cand);
  }
  return null;
}

/** The layer a source path (relative to src/) belongs to: a name from LAYERS, "shared", "entry" or null (none). */
function layerOf(rel) {
  if (rel === ENTRY) return "entry";
  const top = rel.split(/[\\/]/)[0];
  if (rel === top) return null;
  if (LAYERS.includes(top)) return top;
  if (SHARED.includes(top)) return "shared";
  return null;
}

/** Why `from` may not import `to`, or null when it may. */
function directionFault(from, to) {
  const a = layerOf(from);
  const b = layerOf(to);
  if (a === null) return `${from} is in no layer`;
  if (b === null) return `${to} is in no layer`;
  if (b === "entry") return "nothing imports the entry";
  if (a === "entry") return null;
  if (a === "shared") return b === "shared" || b === "platform" ? null : `${SHARED.join("/")} may import only platform`;
  if (b === "shared") return null;
  if (b === "platform" && THROUGH_SERVICES.includes(a)) return `${a} reach the platform through services`;
  return LAYERS.indexOf(b) < LAYERS.indexOf(a) ? `${a} may not import ${b}` : null;
}

/** Every circle in `graph` (file → files it imports), each as the files in order, once. */
function findCycles(graph) {
  const cycles = [];
  const seen = new Set();
  const state = new Map(); // 1: on the stack, 2: done
  const stack = [];
  const visit = (file) => {
    state.set(file, 1);
    stack.push(file);
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === 1) {
        const cycle = stack.slice(stack.indexOf(next));
        const key = [...cycle].sort().join("|");
        if (!seen.has(key)) {
          seen.add(key);
          cycles.push(cycle);
        }
      } else if (!state.has(next)) visit(next);
    }
    stack.pop();
    state.set(file, 2);
  };
  for (const file of [...graph.keys()].sort()) if (!state.has(file)) visit(file);
  return cycles;
}

/** The faults in the tree under `srcDir`, as lines to print. */
export function checkTree(srcDir) {
  const graph = new Map();
  const faults = [];
  for (const rel of sourceFiles(srcDir).filter((f) => !isTest(f))) {
    const targets = new Set();
    for (const name of importedNames(rel, readFileSync(join(srcDir, rel), "utf8"))) {
      const to = resolveImport(srcDir, rel, name);
      if (to === null || !/\.(tsx?|js)$/.test(to) || isTest(to) || to === rel) continue;
      targets.add(to);
      const why = directionFault(rel, to);
      if (why) faults.push(`wrong direction: ${rel} imports ${to} (${why})`);
    }
    graph.set(rel, [...targets].sort());
  }
  for (const cycle of findCycles(graph)) faults.push(`import cycle: ${[...cycle, cycle[0]].join(" → ")}`);
  return faults;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const srcDir = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), "..", "src"));
  const faults = checkTree(srcDir);
  for (const f of faults) console.error(f);
  if (faults.length > 0) {
    console.error(`${faults.length} import fault(s) under ${srcDir}`);
    process.exit(1);
  }
  console.log("imports: no cycles, every import runs down the layers");
}
