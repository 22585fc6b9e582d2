// Injection relay benchmark: the back end emits an injection request 120 times a second for 30 s
// (driven through its `inject_parameter_values` command), the page relays each to the fake
// VTube Studio. Prints frames received and the emit-to-fake latency; asserts nothing.
// Run: KELVANE_BIN=../build/src/kelvane node bench/inject_relay.bench.mjs [seconds]
import { launch } from "../browser.mjs";
import { startProgram } from "../program.mjs";
import { startFakeVTubeStudio } from "../../tests/fakes/vts/fake_vts.mjs";

const seconds = Number(process.argv[2] ?? 30);
const RATE = 120;

const fake = await startFakeVTubeStudio({ strict: false });
const program = await startProgram({ env: { KELVANE_CREDENTIALS: "memory" } });
const browser = await launch();
try {
  const page = await browser.newPage();
  await page.goto(program.url);
  await page.waitForFunction(() => window.__KELVANE_TEST__ !== undefined);
  await page.getByRole("button", { name: /^(Port|IP): / }).click();
  await page.getByRole("switch", { name: "Use custom URL" }).click();
  await page.getByPlaceholder("192.168.1.100:8001 or localhost:8001").fill(`127.0.0.1:${fake.port}`);
  await page.getByRole("switch", { name: "VTube Studio" }).click();
  await page.getByTestId("connection-state").filter({ hasText: /^Connected$/ }).waitFor({ timeout: 20000 });
  await fake.waitForRequest("EventSubscriptionRequest", 8);
  await page.waitForTimeout(1000); // the relay's listener comes up during the session start-up

  // The page's clock and the fake's are the same machine's wall clock.
  const sentAt = await page.evaluate(
    async ([rate, secs]) => {
      const sent = [];
      const period = 1000 / rate;
      const start = performance.now();
      for (let i = 0; i < rate * secs; i++) {
        const due = start + i * period;
        const wait = due - performance.now();
        if (wait > 0) await new Promise((r) => setTimeout(r, wait));
        sent.push(Date.now());
        void window.__KELVANE_TEST__.invoke("inject_parameter_values", {
          parameters: [{ id: "MouthOpen", value: i, weight: 1, face_found: null }],
          faceFound: true,
        });
      }
      return sent;
    },
    [RATE, seconds],
  );
  await new Promise((r) => setTimeout(r, 2000));

  const frames = fake.frames.filter((f) => f.message?.messageType === "InjectParameterDataRequest");
  const latency = frames
    .map((f) => f.at - sentAt[f.message.data.parameterValues[0].value])
    .filter(Number.isFinite)
    .sort((a, b) => a - b);
  const pct = (p) => latency[Math.min(latency.length - 1, Math.floor((p / 100) * latency.length))];
  const firstHalf = latency.length ? frames.slice(0, frames.length / 2).map((f) => f.at - sentAt[f.message.data.parameterValues[0].value]) : [];
  const secondHalf = frames.slice(frames.length / 2).map((f) => f.at - sentAt[f.message.data.parameterValues[0].value]);
  const mean = (xs) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : NaN);
  console.log(`emitted ${sentAt.length} in ${seconds} s at ${RATE} Hz; frames at the fake ${frames.length}`);
  console.log(`page invoke -> back-end emit -> page -> fake, latency ms: median ${pct(50)}, p99 ${pct(99)}, max ${latency.at(-1)}`);
  console.log(`mean latency first half ${mean(firstHalf).toFixed(1)} ms, second half ${mean(secondHalf).toFixed(1)} ms (growth = queueing)`);
} finally {
  await browser.close();
  await program.stop();
  await fake.stop();
}
