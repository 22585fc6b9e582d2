// The strict fake VTube Studio refuses parameter requests as VTube Studio's published API says.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { after, before, describe, it } from "node:test";
import { ERROR, startFakeVTubeStudio } from "../../tests/fakes/vts/fake_vts.mjs";

const require = createRequire(import.meta.url);
const { WebSocket } = require("ws");

let fake;
let ws;
let next = 1;
const answers = new Map();
const events = [];

/** Sends one request and resolves with VTube Studio's answer to it. */
function request(messageType, data) {
  const requestID = `T${next++}`;
  ws.send(JSON.stringify({ apiName: "VTubeStudioPublicAPI", apiVersion: "1.0", requestID, messageType, data }));
  return new Promise((resolve) => answers.set(requestID, resolve));
}

before(async () => {
  fake = await startFakeVTubeStudio();
  ws = new WebSocket(fake.url);
  ws.on("message", (raw) => {
    const m = JSON.parse(raw.toString());
    if (m.requestID === "") events.push(m);
    answers.get(m.requestID)?.(m);
  });
  await new Promise((resolve) => ws.once("open", resolve));
  const token = await request("AuthenticationTokenRequest", { pluginName: "Kelvane", pluginDeveloper: "Ossamere" });
  const session = await request("AuthenticationRequest", { ...token.data, pluginName: "Kelvane", pluginDeveloper: "Ossamere" });
  assert.equal(session.data.authenticated, true);
});
after(async () => {
  ws?.close();
  await fake?.stop();
});

const creation = (over) => ({ parameterName: "KLVNAcc2", explanation: "", min: 0, max: 1, defaultValue: 0, ...over });
const errorOf = (answer) => (answer.messageType === "APIError" ? answer.data.errorID : null);

describe("strict fake VTube Studio", () => {
  it("refuses creations outside the published rules and accepts their edges", async () => {
    const cases = [
      [creation({ parameterName: "Ab1" }), ERROR.CustomParamNameInvalid],
      [creation({ parameterName: "KLVN Acc 2" }), ERROR.CustomParamNameInvalid],
      [creation({ parameterName: "KLVN-Acc" }), ERROR.CustomParamNameInvalid],
      [creation({ parameterName: "a".repeat(33) }), ERROR.CustomParamNameInvalid],
      [creation({ parameterName: "FaceAngleX" }), ERROR.CustomParamDefaultParamNameNotAllowed],
      [creation({ explanation: "x".repeat(256) }), ERROR.CustomParamExplanationTooLong],
      [creation({ min: -1000001 }), ERROR.CustomParamValuesInvalid],
      [creation({ parameterName: "Abcd" }), null],
      [creation({ parameterName: "KLVN_Acc_2" }), null],
      [creation({ parameterName: "Z9".repeat(16), explanation: "x".repeat(255), min: -1000000, max: 1000000 }), null],
    ];
    for (const [data, expected] of cases) {
      assert.equal(errorOf(await request("ParameterCreationRequest", data)), expected, JSON.stringify(data));
    }
  });

  it("refuses injections into unknown parameters and weights outside 0 to 1", async () => {
    await request("ParameterCreationRequest", creation());
    const cases = [
      [[{ id: "Nowhere", value: 1 }], ERROR.InjectDataParamNameNotFound],
      [[{ id: "KLVNAcc2", value: 1, weight: 1.5 }], ERROR.InjectDataWeightInvalid],
      [[{ id: "KLVNAcc2", value: 1000001 }], ERROR.InjectDataValueInvalid],
      [[{ id: "KLVNAcc2", value: 1, weight: 0 }, { id: "FaceAngleX", value: 3, weight: 1 }], null],
    ];
    for (const [parameterValues, expected] of cases) {
      const answer = await request("InjectParameterDataRequest", { faceFound: false, mode: "set", parameterValues });
      assert.equal(errorOf(answer), expected, JSON.stringify(parameterValues));
    }
  });

  it("echoes a triggered hotkey to the subscriptions that admit it and toggles the hotkey's expression", async () => {
    const smile = async (details) => (await request("ExpressionStateRequest", { details, expressionFile: "" })).data.expressions[0];
    assert.equal((await smile(true)).active, false);
    assert.deepEqual((await smile(true)).usedInHotkeys, [{ name: "Smile", id: "hk-smile" }]);
    assert.equal("usedInHotkeys" in (await smile(false)), false);

    const cases = [
      [{ onlyForAction: "TriggerAnimation" }, 0],
      [{ ignoreHotkeysTriggeredByAPI: true }, 0],
      [{ ignoreHotkeysTriggeredByAPI: false }, 1],
    ];
    for (const [config, echoed] of cases) {
      await request("EventSubscriptionRequest", { eventName: "HotkeyTriggeredEvent", subscribe: true, config });
      const before = events.length;
      await request("HotkeyTriggerRequest", { hotkeyID: "hk-smile" });
      // The echo leaves before the answer, so it has arrived by now.
      assert.equal(events.length - before, echoed, JSON.stringify(config));
    }
    assert.deepEqual(events.at(-1).data, {
      hotkeyID: "hk-smile",
      hotkeyName: "Smile",
      hotkeyAction: "ToggleExpression",
      hotkeyFile: "smile.exp3.json",
      hotkeyTriggeredByAPI: true,
      modelID: "fake-model-1",
      modelName: "Fake Model",
      isLive2DItem: false,
    });
    // Three triggers: the expression is on.
    assert.equal((await smile(true)).active, true);
  });
});
