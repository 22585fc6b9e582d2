import { beforeEach, describe, expect, it, vi } from "vitest";
import { flush, platform } from "../test/fake_platform";
import { MEMBER_NAMES } from "../test/member_names";
import { createPersistedStore } from "./persisted";

interface Sample {
  host: string;
  port: number;
  password?: string;
  setPort(port: number): void;
}

const make = (secrets?: Record<string, string>) =>
  createPersistedStore<Sample>({ name: "sample", secrets, partialize: ({ host, port }) => ({ host, port }) }, (set) => ({
    host: "localhost",
    port: 4455,
    setPort: (port) => set({ port }),
  }));

const stored = () => JSON.parse(localStorage.getItem("sample") ?? "null");

describe("createPersistedStore", () => {
  beforeEach(() => {
    localStorage.clear();
    platform.reset();
  });

  it("lays stored fields over the initial state one by one and writes {state, version 0}", () => {
    localStorage.setItem("sample", JSON.stringify({ state: { port: 5000, setPort: 1, extra: "x" }, version: 0 }));
    const store = make();
    expect(store.getState()).toMatchObject({ host: "localhost", port: 5000 });
    expect(typeof store.getState().setPort).toBe("function");
    store.getState().setPort(6000);
    expect(stored()).toEqual({ state: { host: "localhost", port: 6000 }, version: 0 });
  });

  it.each(MEMBER_NAMES)("lays no stored field %s over the state", (name) => {
    localStorage.setItem("sample", `{"state":{"${name}":{"polluted":1,"port":1},"port":5000},"version":0}`);
    const state = make().getState();
    expect(Object.getPrototypeOf(state)).toBe(Object.prototype);
    expect(state).toMatchObject({ host: "localhost", port: 5000 });
    expect(state).not.toHaveProperty("polluted");
    expect(Object.hasOwn(state, name)).toBe(false);
  });

  it.each([
    ["another version", JSON.stringify({ state: { port: 1 }, version: 3 }), true],
    ["text that is not JSON", "{oops", false],
    ["a state that is not a record", JSON.stringify({ state: [1, 2], version: 0 }), false],
  ])("keeps the initial state for %s", (_, text, migrationLine) => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    localStorage.setItem("sample", text);
    expect(make().getState()).toMatchObject({ host: "localhost", port: 4455 });
    expect(error.mock.calls.some((c) => c[0] === "State loaded from storage couldn't be migrated since no migrate function was provided")).toBe(migrationLine);
  });

  it("skips the write when the stored text would not change", () => {
    const store = make();
    store.getState().setPort(5000);
    const write = vi.spyOn(Storage.prototype, "setItem");
    store.getState().setPort(5000);
    expect(write).not.toHaveBeenCalled();
    store.getState().setPort(5001);
    expect(write).toHaveBeenCalledTimes(1);
  });

  it("moves a secret found in web storage to the credential store once and removes it", async () => {
    localStorage.setItem("sample", JSON.stringify({ state: { host: "obs", password: "hunter2" }, version: 0 }));
    const store = make({ password: "obs_websocket_password" });
    expect(store.getState().password).toBeUndefined();
    await flush();
    expect(platform.secrets.get("obs_websocket_password")).toBe("hunter2");
    expect(stored()).toEqual({ state: { host: "obs" }, version: 0 });
    make({ password: "obs_websocket_password" });
    await flush();
    expect(platform.commands("plugin:credentials|save")).toHaveLength(1);
  });

  it.each([
    ["a field", "password", { password: "hunter2" }, { host: "localhost", port: 1234, password: "hunter2" }],
    ["a nested field", "config.password", { config: { password: "hunter2" } }, { host: "localhost", port: 1234, config: { password: "hunter2" } }],
  ])("keeps %s in web storage while the credential store refuses it, across writes", async (_, field, state, written) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    platform.answers.set("plugin:credentials|save", () => {
      throw new Error("locked");
    });
    localStorage.setItem("sample", JSON.stringify({ state, version: 0 }));
    const store = make({ [field]: "obs_websocket_password" });
    await flush();
    store.getState().setPort(1234);
    expect(stored().state).toEqual(written);
  });

  it("moves a nested secret by its dotted path, tells the store its value and keeps the rest of the record", async () => {
    localStorage.setItem("nested", JSON.stringify({ state: { config: { host: "obs", password: "hunter2" }, flag: true }, version: 0 }));
    const found: Array<[string, string]> = [];
    const store = createPersistedStore<{ config: { host: string }; flag: boolean }>(
      { name: "nested", secrets: { "config.password": "obs_websocket_password" }, onSecretFound: (f, v) => found.push([f, v]) },
      () => ({ config: { host: "localhost" }, flag: false }),
    );
    expect(found).toEqual([["config.password", "hunter2"]]);
    expect(store.getState().config).toEqual({ host: "obs" });
    await flush();
    expect(platform.secrets.get("obs_websocket_password")).toBe("hunter2");
    expect(JSON.parse(localStorage.getItem("nested")!)).toEqual({ state: { config: { host: "obs" }, flag: true }, version: 0 });
  });

  it("takes the store's own merge when it has one", () => {
    localStorage.setItem("sample", JSON.stringify({ state: { port: 5000, host: "elsewhere" }, version: 0 }));
    const store = createPersistedStore<Sample>(
      { name: "sample", merge: (stored, current) => ({ ...current, port: Number(stored.port) + 1 }) },
      (set) => ({ host: "localhost", port: 4455, setPort: (port) => set({ port }) }),
    );
    expect(store.getState()).toMatchObject({ host: "localhost", port: 5001 });
  });
});
