// Reads a stage's test reports: CTest's JUnit report, the GoogleTest XML reports of the CTest entries
// that run a whole binary, Vitest's and node:test's JUnit reports. A case counts as skipped whatever
// the way it did not run: a skip in the code, a skip expression, a disabled case, a case inside a
// whole-binary entry, or a whole-binary entry that wrote no report of its cases.
//
// Usage: node scripts/skipped_cases.mjs <mode> [--tests tests.json] [--whole DIR] report.xml...
//   --tests  what `ctest --show-only=json-v1` printed for the stage: the entries' labels and which
//            entries write a report of their own (a --gtest_output=xml: argument)
//   --whole  the folder holding those reports, named as the argument names them
// Modes:
//   skipped  "<suite><TAB><case><TAB><reason>" for each case that did not run; the suite is the CTest
//            entry's label, or the report file's name without .xml for the page and end-to-end reports
//   status   "<case><TAB>passed|failed|skipped" for each entry of the reports (CTest entries as CTest names them)
//   count    the number of cases that ran
//   labels   the labels of the CTest entries that ran, one a line (needs --tests)
//   forged   "<case><TAB><why>" for each CTest entry that passed by its exit status while its own
//            report (needs --tests and --whole) is missing or shows a failure: a stray exit(0) or
//            _exit(0) in the code under test ends a case with a passing status
// With --tests and --whole, status gives such an entry as failed.
//   twins    each case name that two entries or two suites share, one a line: CTest merges the
//            properties of same-named entries, and a skip is allowed by suite and name
import { existsSync, readFileSync } from "node:fs";
import { basename, join } from "node:path";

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

const oneLine = (text) => text.replace(/\s+/g, " ").trim();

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

// One report's cases: { name, status, reason }.
function casesOf(xml) {
  const out = [];
  for (const m of xml.matchAll(/<testcase\b([^>]*?)(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const tag = m[1];
    const body = m[3] ?? "";
    const classname = attribute(tag, "classname");
    const name = attribute(tag, "name");
    // GoogleTest's own report (the only one with a result) names the suite apart; CTest names
    // cases as GoogleTest does, "Suite.Case".
    const gtest = /\sresult="/.test(tag);
    const label = gtest
      ? `${classname}.${name}`
      : classname && classname !== name && classname !== "test"
        ? `${classname} > ${name}`
        : name;
    const status = attribute(tag, "status");
    const result = attribute(tag, "result");
    const skipped = body.match(/<skipped\b[^>]*>/);
    let c = { name: oneLine(label), status: "passed", reason: "" };
    if (status === "disabled" || result === "suppressed" || (gtest && status === "notrun")) {
      c = { ...c, status: "skipped", reason: "disabled" };
    } else if (skipped || status === "notrun" || result === "skipped") {
      let reason = skipped ? attribute(skipped[0], "message") : "";
      if (!reason || reason === "SKIP_REGULAR_EXPRESSION_MATCHED") reason = reasonFromOutput(body);
      // GoogleTest's message starts with the skip's "<file>:<line>" on a line of its own.
      if (gtest) reason = reason.replace(/^[^\n]*:\d+\n/, "");
      c = { ...c, status: "skipped", reason: oneLine(reason) || "no reason given" };
    } else if (/<(failure|error)\b/.test(body) || status === "fail") {
      c = { ...c, status: "failed" };
    }
    out.push(c);
  }
  return out;
}

function parseArgs(argv) {
  const args = { mode: argv[0], tests: null, whole: null, files: [] };
  for (let i = 1; i < argv.length; i++) {
    if (argv[i] === "--tests") args.tests = argv[++i];
    else if (argv[i] === "--whole") args.whole = argv[++i];
    else args.files.push(argv[i]);
  }
  return args;
}

// The file a one-case entry writes its report to, under --whole: its filter, as tests/support/test_main.cpp names it.
const caseReport = (filter) => join("cases", `${filter.replace(/[^A-Za-z0-9._-]/g, "_")}.xml`);

// Entry name → { labels, report, own } from CTest's json-v1 listing: `report` is the whole-binary
// report, `own` the one-case report.
const listedTwice = new Set();
function entriesOf(file) {
  const entries = new Map();
  if (!file) return entries;
  for (const t of JSON.parse(readFileSync(file, "utf8")).tests ?? []) {
    if (entries.has(t.name)) listedTwice.add(t.name);
    const labels = t.properties?.find((p) => p.name === "LABELS")?.value ?? [];
    const output = (t.command ?? []).find((a) => a.startsWith("--gtest_output=xml:"));
    const filter = (t.command ?? []).find((a) => a.startsWith("--gtest_filter="));
    entries.set(t.name, {
      labels,
      report: output ? basename(output.slice("--gtest_output=xml:".length)) : null,
      own: !output && filter ? caseReport(filter.slice("--gtest_filter=".length)) : null,
    });
  }
  return entries;
}

const args = parseArgs(process.argv.slice(2));
const entries = entriesOf(args.tests);

// Every case of the reports, with the cases of a whole-binary entry in place of the entry.
const cases = [];
const entryStatus = [];
const ranEntries = [];
const forged = [];
// Why an entry that passed by its exit status has not passed by its own report, or "".
function unreported(entry, c) {
  if (!args.whole || c.status !== "passed") return "";
  const file = entry?.own ?? entry?.report;
  if (!file) return "";
  const path = join(args.whole, file);
  if (!existsSync(path)) return "it ran and wrote no report of its own (its process ended before the report)";
  const inner = casesOf(readFileSync(path, "utf8"));
  const bad = inner.filter((i) => i.status === "failed").map((i) => i.name);
  if (bad.length) return `its report shows a failure (${bad.join(", ")}) though it exited with 0`;
  if (entry.own && !inner.some((i) => i.status !== "skipped")) return "its report names no case that ran";
  return "";
}
for (const file of args.files) {
  if (!existsSync(file)) continue;
  const fileSuite = basename(file).replace(/\.xml$/, "");
  for (const bare of casesOf(readFileSync(file, "utf8"))) {
    const suite = entries.get(bare.name)?.labels?.[0] ?? fileSuite;
    const c = { ...bare, suite };
    const why = unreported(entries.get(c.name), c);
    if (why) forged.push(`${c.name}\t${why}`);
    entryStatus.push(why ? { ...c, status: "failed" } : c);
    if (c.status !== "skipped") ranEntries.push(c.name);
    const report = entries.get(c.name)?.report;
    if (!report || c.status === "failed") {
      cases.push(c);
      continue;
    }
    const path = args.whole ? join(args.whole, report) : "";
    if (!path || !existsSync(path)) {
      // A whole binary that stopped early has failed already; one that ended well names its cases.
      cases.push(c.status === "skipped" ? c : { ...c, status: "skipped", reason: "wrote no report of its cases" });
      continue;
    }
    const inner = casesOf(readFileSync(path, "utf8")).map((i) => ({ ...i, suite }));
    if (inner.length === 0) cases.push({ ...c, status: "skipped", reason: "its report names no case" });
    // An entry whose every case skipped shows as skipped in CTest, though some may have run.
    if (c.status === "skipped" && inner.some((i) => i.status !== "skipped")) ranEntries.push(c.name);
    cases.push(...inner);
  }
}

const lines = [];
if (args.mode === "skipped") {
  for (const c of cases) if (c.status === "skipped") lines.push(`${c.suite}\t${c.name}\t${c.reason}`);
} else if (args.mode === "status") {
  for (const c of entryStatus) lines.push(`${c.name}\t${c.status}`);
} else if (args.mode === "count") {
  lines.push(String(cases.filter((c) => c.status !== "skipped").length));
} else if (args.mode === "twins") {
  const suites = new Map();
  for (const c of cases) suites.set(c.name, (suites.get(c.name) ?? new Set()).add(c.suite));
  const twins = new Set(listedTwice);
  for (const [name, of] of suites) if (of.size > 1) twins.add(name);
  lines.push(...[...twins].sort());
} else if (args.mode === "forged") {
  lines.push(...forged);
} else if (args.mode === "labels") {
  const labels = new Set(ranEntries.flatMap((n) => entries.get(n)?.labels ?? []));
  lines.push(...[...labels].sort());
} else {
  console.error(`skipped_cases.mjs: unknown mode ${args.mode ?? "(none)"}`);
  process.exit(2);
}
if (lines.length) console.log(lines.join("\n"));
