import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush } from "../test/fake_platform";
import { connectSession, loadService } from "../test/load_service";

const parse = (text: string | null) => JSON.parse(text!);

let env: Awaited<ReturnType<typeof loadService>>;
let relay: typeof import("./mox_parameter_service");
beforeEach(async () => {
  vi.resetModules();
  localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  env = await loadService();
  relay = await import("./mox_parameter_service");
});

describe("request building", () => {
  it("injects with weights as given, 1 only for a missing or null weight", () => {
    const req = parse(
      relay.buildParameterRequest(
        {
          type: "inject_parameter_values",
          data: {
            parameter_values: [
              { id: "A", value: 1, weight: 0, face_found: true },
              { id: "B", value: 2, weight: 0.5 },
              { id: "C", value: 3 },
              { id: "D", value: 4, weight: null },
            ],
          },
        },
        42,
      ),
    );
    expect(req).toEqual({
      apiName: "VTubeStudioPublicAPI",
      apiVersion: "1.0",
      requestID: "InjectParams_42",
      messageType: "InjectParameterDataRequest",
      data: {
        faceFound: false,
        mode: "set",
        parameterValues: [
          { id: "A", value: 1, weight: 0 },
          { id: "B", value: 2, weight: 0.5 },
          { id: "C", value: 3, weight: 1 },
          { id: "D", value: 4, weight: 1 },
        ],
      },
    });
    const data = { parameter_values: [{ id: "A", value: 1, weight: 1 }], face_found: true, mode: "add" };
    expect(relay.buildParameterRequest({ type: "inject_parameter_data", data }, 7)).toBe(
      relay.buildParameterRequest({ type: "inject_parameter_values", data }, 7),
    );
  });

  it.each([
    [
      { type: "create_custom_parameter", data: { parameter_name: "KLVN_X", explanation: "e", min: 0, max: 1, default_value: 0 } },
      "ParameterCreationRequest",
      "CreateCustomParam_5",
      { parameterName: "KLVN_X", explanation: "e", min: 0, max: 1, defaultValue: 0 },
    ],
    [{ type: "delete_custom_parameter", data: { parameter_name: "KLVN_X" } }, "ParameterDeletionRequest", "DeleteCustomParam_5", { parameterName: "KLVN_X" }],
    [{ type: "get_parameter_list", data: {} }, "InputParameterListRequest", "GetParams_5", {}],
  ])("%o", (payload, messageType, requestID, data) => {
    expect(parse(relay.buildParameterRequest(payload, 5))).toMatchObject({ messageType, requestID, data });
  });

  it("ignores other types and refuses an injection without a value list", () => {
    expect(relay.buildParameterRequest({ type: "other" })).toBeNull();
    expect(() => relay.buildParameterRequest({ type: "inject_parameter_values", data: {} })).toThrow();
  });
});

describe("parameter list answer", () => {
  it("reads VTube Studio's custom and default lists, and the old field only as a fallback", () => {
    const entry = { name: "P", addedBy: "", value: 0.5, min: 0, max: 1, defaultValue: 0 };
    const base = { name: "FaceAngleX", addedBy: "VTube Studio", value: 3, min: -30, max: 30, defaultValue: 0 };
    expect(relay.parameterListFromAnswer({ customParameters: [entry], defaultParameters: [base], parameterList: [base] })).toEqual([
      { name: "P", added_by: "MOX", value: 0.5, min: 0, max: 1, default_value: 0 },
      { name: "FaceAngleX", added_by: "VTube Studio", value: 3, min: -30, max: 30, default_value: 0 },
    ]);
    expect(relay.parameterListFromAnswer({ parameterList: [entry] })).toHaveLength(1);
    expect(relay.parameterListFromAnswer({})).toBeNull();
  });
});

describe("relay lifecycle", () => {
  it("listens once per session, reports the state at once and subscribes to the store once per page", async () => {
    const svc = relay.moxParameterService;
    await svc.initialize();
    await svc.initialize();
    expect(env.platform.listenerCount("mox_parameter_request")).toBe(1);
    env.store.getState().updateModels([]);
    await flush();
    // Two immediate reports plus one from the single store subscription.
    expect(env.platform.commands("set_parameter_connection_status")).toHaveLength(3);
    svc.cleanup();
    expect(env.platform.listenerCount("mox_parameter_request")).toBe(0);
  });

  it("sends nothing while disconnected and reports the list answer to the back end", async () => {
    await relay.moxParameterService.initialize();
    env.platform.emit("mox_parameter_request", { type: "get_parameter_list", data: {} });
    await flush();
    expect(env.FakeSocket.opened).toHaveLength(0);

    relay.moxParameterService.handleMOXResponse("InputParameterListResponse", {
      customParameters: [{ name: "KLVN_A", addedBy: "Kelvane", value: 0, min: 0, max: 1, defaultValue: 0 }],
    });
    expect(env.platform.commands("update_parameter_list_from_mox")).toEqual([
      { parameters: [{ name: "KLVN_A", added_by: "Kelvane", value: 0, min: 0, max: 1, default_value: 0 }] },
    ]);
  });

  it("writes requests through the link it was given, with the link's request ids", async () => {
    const link = { isConnected: false, send: vi.fn(async (_text: string) => {}), requestId: (p: string) => `${p}_7` };
    await relay.moxParameterService.initialize(link);
    const request = { type: "delete_custom_parameter", data: { parameter_name: "KLVN_A" } };
    env.platform.emit("mox_parameter_request", request);
    await flush();
    expect(link.send).not.toHaveBeenCalled();

    link.isConnected = true;
    env.platform.emit("mox_parameter_request", request);
    await flush();
    expect(link.send.mock.calls.map(([text]) => parse(text))).toEqual([
      expect.objectContaining({ messageType: "ParameterDeletionRequest", requestID: "DeleteCustomParam_7" }),
    ]);
  });

  it("does not register the listener when the back end refuses to initialise", async () => {
    env.platform.answers.set("initialize_parameter_manager", () => {
      throw "no manager";
    });
    await expect(relay.moxParameterService.initialize()).rejects.toBe("no manager");
    expect(env.platform.listenerCount("mox_parameter_request")).toBe(0);
  });
});

describe("VTube Studio's error answers to creations", () => {
  it("tell the back end which parameter was refused, matched by request id", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const s = await connectSession(env);
    const create = (name: string) =>
      env.platform.emit("mox_parameter_request", {
        type: "create_custom_parameter",
        data: { parameter_name: name, explanation: "", min: 0, max: 1, default_value: 0 },
      });
    create("KLVNOne");
    create("KLVNTwo");
    create("KLVNThree");
    await flush();
    const ids = s.requests().filter((r) => r.messageType === "ParameterCreationRequest").map((r) => r.requestID);
    expect(new Set(ids).size).toBe(3);

    s.answer("ParameterCreationResponse", { parameterName: "KLVNOne" }, ids[0]);
    s.answer("APIError", { errorID: 352, message: "Created by another plugin." }, ids[1]);
    s.answer("APIError", { errorID: 350, message: "Name invalid." }, ids[2]);
    // Answered already, or no creation at all: nothing to report.
    s.answer("APIError", { errorID: 350, message: "again" }, ids[2]);
    s.answer("APIError", { errorID: 401, message: "no such parameter" }, "DeleteCustomParam_3000");
    await flush(10);
    expect(env.platform.commands("reject_custom_parameter")).toEqual([
      { parameterName: "KLVNTwo", errorId: 352, message: "Created by another plugin." },
      { parameterName: "KLVNThree", errorId: 350, message: "Name invalid." },
    ]);
  });
});

describe("parameters VTube Studio does not have", () => {
  it("are reported once, then left out of injections until VTube Studio creates them", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    const s = await connectSession(env);
    const inject = (...ids: string[]) =>
      env.platform.emit("mox_parameter_request", {
        type: "inject_parameter_values",
        data: { parameter_values: ids.map((id) => ({ id, value: 0.5 })) },
      });
    const injected = () =>
      s.requests().filter((r) => r.messageType === "InjectParameterDataRequest");
    const sentIds = () => injected().map((r) => (r.data.parameterValues as Array<{ id: string }>).map((v) => v.id));

    inject("KLVN_A", "KLVN_B");
    inject("KLVN_A", "KLVN_B");
    await flush();
    const [first, second] = injected().map((r) => r.requestID);
    s.answer("APIError", { errorID: 453, message: "Parameter KLVN_B not found." }, first);
    s.answer("APIError", { errorID: 453, message: "Parameter KLVN_B not found." }, second);
    // A creation only VTube Studio refuses (a 101st parameter) marks its name too.
    env.platform.emit("mox_parameter_request", {
      type: "create_custom_parameter",
      data: { parameter_name: "KLVN_C", explanation: "", min: 0, max: 1, default_value: 0 },
    });
    await flush();
    const creation = s.requests().find((r) => r.messageType === "ParameterCreationRequest")!;
    s.answer("APIError", { errorID: 355, message: "Plugin already has 100 parameters." }, creation.requestID);
    await flush(10);
    expect(env.platform.commands("reject_custom_parameter")).toEqual([
      { parameterName: "KLVN_B", errorId: 453, message: "Parameter KLVN_B not found." },
      { parameterName: "KLVN_C", errorId: 355, message: "Plugin already has 100 parameters." },
    ]);

    inject("KLVN_A", "KLVN_B", "KLVN_C");
    inject("KLVN_B");
    inject("KLVN_C");
    await flush();
    expect(sentIds().slice(2)).toEqual([["KLVN_A"]]);

    s.answer("ParameterCreationResponse", { parameterName: "KLVN_C" });
    await flush(10);
    inject("KLVN_C");
    await flush();
    expect(sentIds().slice(3)).toEqual([["KLVN_C"]]);
  });

  it.each([
    { name: "names the parameter its message gives", message: "Parameter KLVN_B not found.", reported: ["KLVN_B"] },
    { name: "names no other parameter than the ones sent", message: "Parameter KLVN_Z not found.", reported: [] },
    { name: "is not a 453", message: "Value out of range.", errorID: 451, reported: [] },
  ])("a refused injection of several parameters $name", async ({ message, errorID = 453, reported }) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const s = await connectSession(env);
    env.platform.emit("mox_parameter_request", {
      type: "inject_parameter_values",
      data: { parameter_values: [{ id: "KLVN_A", value: 1 }, { id: "KLVN_B", value: 1 }] },
    });
    await flush();
    const request = s.requests().find((r) => r.messageType === "InjectParameterDataRequest")!;
    s.answer("APIError", { errorID, message }, request.requestID);
    await flush(10);
    expect(env.platform.commands("reject_custom_parameter").map((c) => c.parameterName)).toEqual(reported);
  });
});
