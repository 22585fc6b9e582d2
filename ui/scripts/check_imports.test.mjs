// The import check over small trees: each fault is found and names its files; a clean tree passes.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { checkTree } from "./check_imports.mjs";

/** Checks a tree of `files` (path → text) and hands back its fault lines. */
function faultsOf(files) {
  const root = mkdtempSync(join(tmpdir(), "imports-"));
  try {
    for (const [path, text] of Object.entries(files)) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    return checkTree(root);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

const CASES = [
  {
    name: "a clean tree, tests reaching anywhere",
    files: {
      "main.tsx": 'import "./components/App";',
      "components/App.tsx": 'import "../hooks/useX"; import "../services/shell";',
      "components/App.test.tsx": 'import "../platform/index";',
      "components/App.spec.tsx": 'import "../platform/index";',
      "hooks/useX.ts": 'import type { S } from "../stores/s";',
      "stores/s.ts": 'export const x = import("../services/a");',
      "services/a.ts": 'import "../platform/index"; import "../i18n/index";',
      "services/shell.ts": 'export * from "../platform/index";',
      "i18n/index.ts": "export {};",
      "platform/index.ts": "export {};",
    },
    faults: [],
  },
  {
    name: "a circle of three, type imports included",
    files: {
      "stores/a.ts": 'import "./b";',
      "stores/b.ts": 'import type { C } from "./c";',
      "stores/c.ts": 'export { a } from "./a";',
    },
    faults: ["import cycle: stores/a.ts → stores/b.ts → stores/c.ts → stores/a.ts"],
  },
  {
    name: "a service importing a store, by a dynamic import",
    files: { "services/a.ts": 'void import("../stores/s");', "stores/s.ts": "export {};" },
    faults: ["wrong direction: services/a.ts imports stores/s.ts (services may not import stores)"],
  },
  {
    name: "a component calling the bridge itself",
    files: { "components/frame/Bar.tsx": 'import { invoke } from "../../platform";', "platform/index.ts": "export {};" },
    faults: ["wrong direction: components/frame/Bar.tsx imports platform/index.ts (components reach the platform through services)"],
  },
  {
    name: "a hook importing a component",
    files: { "hooks/useX.ts": 'import "../components/A";', "components/A.tsx": "export {};" },
    faults: ["wrong direction: hooks/useX.ts imports components/A.tsx (hooks may not import components)"],
  },
];

for (const c of CASES) test(c.name, () => assert.deepEqual(faultsOf(c.files), c.faults));
