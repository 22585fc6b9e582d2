// Turns the Noto Sans JP regular and bold TrueType files of the font package into script modules
// (Base64 text) that the PDF worker embeds, so the export needs no network. Run by the page build.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const require = createRequire(import.meta.url);
const out = join(dirname(fileURLToPath(import.meta.url)), "..", "src", "generated", "fonts");
const faces = [
  ["NotoSansJP-Normal", "@expo-google-fonts/noto-sans-jp/400Regular/NotoSansJP_400Regular.ttf"],
  ["NotoSansJP-Bold", "@expo-google-fonts/noto-sans-jp/700Bold/NotoSansJP_700Bold.ttf"],
];

// Unchanged modules keep their time stamps, so the page build does not run again for nothing.
function writeIfChanged(path, text) {
  try {
    if (readFileSync(path, "utf8") === text) return;
  } catch {
    // not written yet
  }
  writeFileSync(path, text);
}

mkdirSync(out, { recursive: true });
for (const [name, source] of faces) {
  const ttf = readFileSync(require.resolve(source));
  if (ttf.readUInt32BE(0) !== 0x00010000) throw new Error(`${source} is not a TrueType font`);
  writeIfChanged(join(out, `${name}.js`), `export default "${ttf.toString("base64")}";\n`);
  writeIfChanged(join(out, `${name}.d.ts`), "declare const font: string;\nexport default font;\n");
}
