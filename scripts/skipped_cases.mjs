// Prints the skipped cases of JUnit reports (CTest's, Vitest's, node:test's), one a line:
// "<case><TAB><reason>". Usage: node scripts/skipped_cases.mjs report.xml...
import { existsSync, readFileSync } from "node:fs";

const entities = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" };
const unescape = (text) =>
  text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, e) => {
    if (e[0] === "#") return String.fromCodePoint(e[1] === "x" ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10));
    return entities[e] ?? whole;
  });

const attribute = (tag, name) => {
  const m = tag.match(new RegExp(`\\s${name}="([^"]*)"`));
  return m ? unescape(m[1]) : "";
};

// CTest marks a case skipped by its skip expression without saying why; GoogleTest's own output
// holds the reason on the line after "<file>:<line>: Skipped".
function reasonFromOutput(body) {
  const out = body.match(/<system-out>([\s\S]*?)<\/system-out>/);
  if (!out) return "";
  const lines = unescape(out[1]).split("\n");
  const at = lines.findIndex((l) => /: Skipped$/.test(l));
  if (at >= 0 && lines[at + 1]) return lines[at + 1].trim();
  return lines.find((l) => /cannot run here/.test(l))?.trim() ?? "";
}

for (const file of process.argv.slice(2)) {
  if (!existsSync(file)) continue;
  const xml = readFileSync(file, "utf8");
  for (const m of xml.matchAll(/<testcase\b([^>]*?)(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const body = m[3] ?? "";
    const skipped = body.match(/<skipped\b[^>]*>/);
    if (!skipped) continue;
    const classname = attribute(m[1], "classname");
    const name = attribute(m[1], "name");
    const label = classname && classname !== name && classname !== "test" ? `${classname} > ${name}` : name;
    let reason = attribute(skipped[0], "message");
    if (!reason || reason === "SKIP_REGULAR_EXPRESSION_MATCHED") reason = reasonFromOutput(body);
    console.log(`${label.replace(/\s+/g, " ")}\t${(reason || "no reason given").replace(/\s+/g, " ")}`);
  }
}
