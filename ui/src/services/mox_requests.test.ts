import { describe, expect, it } from "vitest";
import {
  formatWebSocketUrl,
  isLoopbackAddress,
  isValidMoxAddress,
  moveModelData,
  parameterValueRequestId,
  postProcessingUpdateData,
} from "./mox_requests";
import { decodeTokens, tokenAddress } from "./mox_tokens";

describe("addresses", () => {
  it.each([
    ["192.168.1.100", "ws://192.168.1.100:8001"],
    ["192.168.1.100:9000", "ws://192.168.1.100:9000"],
    ["wss://vts.example:8001", "wss://vts.example:8001"],
    ["ws://localhost:8001", "ws://localhost:8001"],
    ["localhost", "ws://localhost"],
    ["  10.0.0.2  ", "ws://10.0.0.2:8001"],
    [" localhost:8001 ", "ws://localhost:8001"],
  ])("formatWebSocketUrl(%j) = %s", (text, url) => {
    expect(formatWebSocketUrl(text)).toBe(url);
  });

  it.each([
    ["localhost", true],
    ["localhost:8001", true],
    ["192.168.1.100:8001", true],
    ["my-pc.local", true],
    [" localhost ", true],
    ["", false],
    ["   ", false],
    ["ws://localhost:8001", false],
    ["local host", false],
    ["localhost/path", false],
    ["wss://vts.example.net:8001", true],
    ["wss://", false],
    ["wss://local host", false],
    ["http://localhost:8001", false],
  ])("isValidMoxAddress(%j) = %s", (text, valid) => {
    expect(isValidMoxAddress(text)).toBe(valid);
  });

  it.each([
    ["localhost:8001", true],
    ["LocalHost", true],
    ["127.0.0.1:8001", true],
    ["wss://127.0.0.1", true],
    ["192.168.1.100:8001", false],
    ["my-pc.local", false],
    ["localhost.evil.net", false],
  ])("isLoopbackAddress(%j) = %s", (text, loopback) => {
    expect(isLoopbackAddress(text)).toBe(loopback);
  });
});

describe("request data", () => {
  it("keeps value request ids within 64 characters and apart for different long names", () => {
    expect(parameterValueRequestId("monitor_17", "KLVN_Mouth")).toBe("monitor_17_KLVN_Mouth");
    const a = parameterValueRequestId("monitor_17", "A".repeat(70));
    const b = parameterValueRequestId("monitor_17", `${"A".repeat(69)}B`);
    expect(a.length).toBeLessThanOrEqual(64);
    expect(b.length).toBeLessThanOrEqual(64);
    expect(a).not.toBe(b);
    expect(parameterValueRequestId("x".repeat(62), "ab")).toHaveLength(64);
  });

  it("moves the model with defaults and only the coordinates given", () => {
    expect(moveModelData({ positionX: 0.5 })).toEqual({ timeInSeconds: 0.2, valuesAreRelativeToModel: false, positionX: 0.5 });
    expect(Object.keys(moveModelData({ size: 1, positionX: 1, timeInSeconds: null, rotation: null }))).toEqual([
      "timeInSeconds",
      "valuesAreRelativeToModel",
      "positionX",
      "rotation",
      "size",
    ]);
    expect(moveModelData({ rotation: null }).rotation).toBeNull();
  });

  it("fills post-processing defaults for missing or null options, in order", () => {
    const data = postProcessingUpdateData({ presetToSet: null, postProcessingFadeTime: 1, postProcessingOn: false });
    expect(data).toEqual({
      postProcessingOn: false,
      setPostProcessingPreset: false,
      setPostProcessingValues: true,
      presetToSet: "",
      postProcessingFadeTime: 1,
      setAllOtherValuesToDefault: false,
      usingRestrictedEffects: false,
      randomizeAll: false,
      randomizeAllChaosLevel: 0,
      postProcessingValues: [],
    });
    expect(Object.keys(data)[0]).toBe("postProcessingOn");
  });
});

describe("token addresses", () => {
  it("counts the local machine's names and a trailing slash as one address, and nothing else", () => {
    const local = ["ws://localhost:8001", "ws://127.0.0.1:8001", "ws://[::1]:8001", "ws://LocalHost:8001/"];
    expect(new Set(local.map(tokenAddress))).toEqual(new Set(["ws://localhost:8001"]));
    const others = ["ws://localhost:8002", "wss://localhost:8001", "ws://10.0.0.7:8001", "ws://localhost"];
    expect(new Set(others.map(tokenAddress)).size).toBe(others.length);
    expect(tokenAddress("not a url")).toBeNull();
  });

  it.each([
    ['{"ws://localhost:8001":"t","x":""}', [["ws://localhost:8001", "t"]]],
    ["plain-token", []],
    ["[1]", []],
    [null, []],
  ])("decodes the stored map %s", (text, entries) => {
    expect([...decodeTokens(text)]).toEqual(entries);
  });
});
