// The harness itself: a case whose program died while the case waited fails with what it waited
// for and with how the program ended, its last standard-error lines and a sanitizer report whole.
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { startProgram } from "../program.mjs";
import { withCleanups } from "../session.mjs";

const dir = mkdtempSync(join(tmpdir(), "kelvane-program-end-"));
after(() => rmSync(dir, { recursive: true, force: true }));

/** A stand-in program: 100 trace lines on stderr, then `end` (shell). */
function fakeProgram(name, end) {
  const path = join(dir, name);
  writeFileSync(path, `#!/bin/sh\ni=0\nwhile [ $i -lt 100 ]; do echo "[Startup] step $i" >&2; i=$((i+1)); done\n${end}\n`);
  chmodSync(path, 0o755);
  return path;
}

const REPORT = [
  "echo 'src/shell/window.cpp:390:7: runtime error: signed integer overflow: 2147483647 + 1' >&2",
  ...Array.from({ length: 60 }, (_, i) => `echo '    #${i} 0x4f00 in frame_${i}' >&2`),
  "exit 1",
].join("\n");

const CASES = [
  {
    name: "exits after a sanitizer report",
    end: REPORT,
    ended: "with status 1",
    shows: [/^src\/shell\/window\.cpp:390:7: runtime error: signed integer overflow/m, /#0 0x4f00 in frame_0\n[^]*#59 0x4f00 in frame_59/],
  },
  {
    name: "is killed by a signal",
    end: "kill -SEGV $$",
    ended: "by SIGSEGV",
    shows: [/\[60 earlier lines left out\]\n\[Startup\] step 60\n[^]*\[Startup\] step 99$/],
  },
];

describe("a case whose program died while it waited", () => {
  for (const c of CASES) {
    it(`fails with its own error and how the program ended, when the program ${c.name}`, async () => {
      process.env.KELVANE_E2E_COMMAND = fakeProgram(c.name.replaceAll(" ", "-"), c.end);
      const failure = await withCleanups(async (later) => {
        const program = await startProgram({ window: true });
        later(() => program.stop());
        await program.exited;
        throw new Error("timed out waiting for a window named Kelvane");
      }).then(() => null, (e) => e);
      assert.ok(failure, "the case passed");
      assert.match(failure.message, new RegExp(`^timed out waiting for a window named Kelvane\nand afterwards: the program ended ${c.ended} before it was stopped\n`));
      assert.match(failure.stack, /and afterwards: the program ended/);
      for (const shown of c.shows) assert.match(failure.message, shown);
      assert.doesNotMatch(failure.message, /step 0\n/);
    });
  }
});
