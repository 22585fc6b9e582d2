// Names each test source (tests/**/*_test.cpp) that none of the given suites builds, and each given
// suite that the build does not have, from CMake's file-based API reply in the build folder (the
// configure step must have asked for it with an empty .cmake/api/v1/query/codemodel-v2). Exits 1
// when it names any: a suite dropped from the build would otherwise just run fewer cases.
// Usage: node scripts/unbuilt_tests.mjs <build dir> <suite>...
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, sep } from "node:path";

const [dir, ...suites] = process.argv.slice(2);
const reply = join(dir, ".cmake", "api", "v1", "reply");
const read = (file) => JSON.parse(readFileSync(join(reply, file), "utf8"));

const index = readdirSync(reply).filter((f) => f.startsWith("index-")).sort().at(-1);
const codemodel = read(index).objects.find((o) => o.kind === "codemodel");
const model = read(codemodel.jsonFile);
const source = model.paths.source;
const targets = new Map(model.configurations[0].targets.map((t) => [t.name, t.jsonFile]));

const built = new Set();
const problems = [];
for (const suite of suites) {
  const file = targets.get(suite);
  if (!file) {
    problems.push(`suite ${suite} is not in the build`);
    continue;
  }
  for (const s of read(file).sources ?? []) built.add(s.path.split("/").join(sep));
}

const walk = (d) =>
  readdirSync(d, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(join(d, e.name)) : e.name.endsWith("_test.cpp") ? [join(d, e.name)] : [],
  );
for (const f of walk(join(source, "tests")).sort()) {
  const rel = relative(source, f);
  if (!built.has(rel)) problems.push(`${rel} is built by none of the listed suites`);
}

if (problems.length) {
  console.log(problems.join("\n"));
  process.exit(1);
}
