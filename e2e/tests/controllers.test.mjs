import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch } from "../browser.mjs";
import { programAvailable, realBackEnd, startProgram } from "../program.mjs";
import { bridge, openConnectedPage, until } from "../session.mjs";
import { startFakeVTubeStudio } from "../../tests/fakes/vts/fake_vts.mjs";

const skip = programAvailable() && realBackEnd() ? false : "needs the built program (KELVANE_BIN)";

let browser;
before(async () => {
  if (!skip) browser = await launch();
});
after(async () => {
  await browser?.close();
});

const knob = {
  id: "knob-1",
  name: "Knob",
  parameter_name: "KLVN_E2E_KNOB",
  explanation: "a stored manual controller",
  control_mode: "Default",
  min_value: 0,
  max_value: 10,
  default_value: 2,
  current_value: 4,
  step_size: 1,
  is_active: true,
  polling_enabled: false,
  conditional_settings: { enabled: false, conditions: [], operator: "And" },
  keyboard_bindings: { increase_key: null, decrease_key: null, value_bindings: null },
};

describe("controllers in a VTube Studio session", { skip }, () => {
  it("starts the enabled controllers and gives the back end the stored manual controllers, which create their parameters", async () => {
    const vts = await startFakeVTubeStudio();
    const program = await startProgram({ env: { KELVANE_CREDENTIALS: "memory" } });
    try {
      const enabled = ["gamepad", "hardware", "time", "audio", "lol"];
      const records = {
        "controller-settings": { controllerOptions: enabled.map((id) => ({ id, enabled: true })) },
        "manual-control-store": { controllers: [knob], selectedControllerId: null },
        "obs-websocket-storage": { config: { host: "", port: 4455 } },
      };
      const opened = Date.now();
      const { page, ctx } = await openConnectedPage(browser, program, vts, records);
      const wanted = ["KLVN_A", "KLVN_Hardware_CPU_Usage", "KLVN_Seconds", "KLVN_Audio_Input_Level", "KLVN_E2E_KNOB"];
      const created = () => new Set(vts.received("ParameterCreationRequest").map((r) => r.data.parameterName));
      await vts.waitFor(() => wanted.every((name) => created().has(name)), 20000, `the creation of ${wanted.join(", ")}`);
      assert.ok(![...created()].some((name) => /lol|league/i.test(name)), "the League controller started by itself");

      // The back end now holds the restored controller, and the page keeps the back end's record.
      await page.waitForFunction(() => {
        const stored = JSON.parse(localStorage.getItem("manual-control-store") ?? "{}");
        return stored.state?.controllers?.length === 1 && stored.state.controllers[0].id === "knob-1";
      });
      const knobCreation = vts.received("ParameterCreationRequest").find((r) => r.data.parameterName === "KLVN_E2E_KNOB");
      assert.deepEqual([knobCreation.data.min, knobCreation.data.max, knobCreation.data.defaultValue], [0, 10, 2]);

      // The clock's values reach the avatar as the local time of day: read after the page opened and
      // before the fake received them, however long the relay took.
      const clockFrame = await until(
        () => injections(vts).find(({ values }) => ["KLVN_Hours", "KLVN_Minutes", "KLVN_Seconds"].every((id) => id in values)),
        "an injection of the clock's values",
        20000,
      );
      const { KLVN_Hours: h, KLVN_Minutes: m, KLVN_Seconds: sec } = clockFrame.values;
      const ofDay = (d) => d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds();
      const [read, from, to] = [h * 3600 + m * 60 + sec, ofDay(new Date(opened)), ofDay(new Date(clockFrame.at))];
      const within = from <= to ? read >= from && read <= to : read >= from || read <= to;  // across midnight
      assert.ok(within, `the clock sent ${h}:${m}:${sec} between ${new Date(opened).toTimeString()} and ${new Date(clockFrame.at).toTimeString()}`);

      // A manual controller's new value goes out as it is, or held to the controller's range.
      for (const [asked, sent] of [[7, 7], [99, 10]]) {
        const r = await bridge(page, "update_parameter_controller_value", { controllerId: "knob-1", newValue: asked });
        assert.ok(r.ok, r.e);
        await until(() => injections(vts).some(({ values }) => values.KLVN_E2E_KNOB === sent), `the knob's value ${sent}`);
      }
      await ctx.close();
    } finally {
      await program.stop();
      await vts.stop();
    }
  });
});

/** The fake's injections, each with its values by parameter id. */
function injections(vts) {
  return vts.frames
    .filter((f) => f.message?.messageType === "InjectParameterDataRequest")
    .map((f) => ({ at: f.at, values: Object.fromEntries(f.message.data.parameterValues.map((v) => [v.id, v.value])) }));
}
