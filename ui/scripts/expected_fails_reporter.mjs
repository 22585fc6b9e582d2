// A Vitest reporter: each case declared to fail (`it.fails`, `test.fails`) passes exactly when its
// assertion is broken, so the run counts it with the skips. It writes those cases, as skipped, to the
// JUnit report named by KELVANE_EXPECTED_FAILS_JUNIT (none: nothing is written).
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, relative } from "node:path";

const escaped = (text) =>
  text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" })[c]);

export default class ExpectedFailsReporter {
  cases = [];

  onTestCaseResult(test) {
    if (!test.options.fails) return;
    this.cases.push({ file: relative(process.cwd(), test.module.moduleId), name: test.fullName });
  }

  onTestRunEnd() {
    const out = process.env.KELVANE_EXPECTED_FAILS_JUNIT;
    if (!out) return;
    const rows = this.cases.map(
      (c) =>
        `  <testcase classname="${escaped(c.file)}" name="${escaped(c.name)}">` +
        `<skipped message="declared to fail: it passes only while its assertion is broken"/></testcase>`,
    );
    mkdirSync(dirname(out), { recursive: true });
    writeFileSync(out, `<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="expected fails">\n${rows.join("\n")}\n</testsuite>\n`);
  }
}
