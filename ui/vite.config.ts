/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import { configDefaults } from "vitest/config";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  plugins: [tailwindcss()],
  oxc: { jsx: { runtime: "automatic" } },
  // The development server the shell's development build loads the page from.
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: { outDir: "dist", emptyOutDir: true, target: "es2022" },
  // Module workers, so the PDF worker loads its writer and fonts as chunks of their own.
  worker: { format: "es" },
  test: {
    environment: "jsdom",
    // Every name Vitest finds by default, anywhere under ui/: a test file never stays out unseen.
    include: configDefaults.include,
    // The import check's test is a node:test file, run by node --test in the page stage.
    exclude: [...configDefaults.exclude, "scripts/check_imports.test.mjs"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Module reloads per test are slow on a loaded machine.
    testTimeout: 20000,
  },
});
