import { beforeEach, describe, expect, it } from "vitest";
import { flush } from "../test/fake_platform";
import { instance, loadGraphSide, node, quietConsole } from "../test/graph_env";

let env: Awaited<ReturnType<typeof loadGraphSide>>;
let out: ReturnType<typeof quietConsole>;
beforeEach(async () => {
  out = quietConsole();
  env = await loadGraphSide();
});

describe("graph event highlights", () => {
  it("lights the nodes and edges the back end reports while registered, and nothing after", async () => {
    const { registerGraphEventHighlights } = await import("./GraphEventHighlights");
    env.instances.setState({ instances: [instance("a", true, [node("n", "delay")])] });
    const stop = registerGraphEventHighlights();
    await flush();
    expect(out.log).toHaveBeenCalledWith("[Graph] Graph event listeners registered");
    env.platform.emit("graph_node_triggered", { nodeId: "n", nodeType: "delay", nodeLabel: "", instanceId: "a" });
    env.platform.emit("graph_edge_triggered", { edgeId: "e", sourceNodeId: "n", targetNodeId: "m", instanceId: "a" });
    expect(env.graph.getState()).toMatchObject({ triggeredNodes: ["n"], triggeredEdges: ["e"] });
    expect(env.graph.getState().isInstanceTriggered("a")).toBe(true);

    stop();
    expect(env.platform.listenerCount("graph_node_triggered") + env.platform.listenerCount("graph_edge_triggered")).toBe(0);
    env.platform.emit("graph_node_triggered", { nodeId: "other", instanceId: "a" });
    expect(env.graph.getState().triggeredNodes).toEqual(["n"]);
  });

  it("removes a listener whose registration completes after the switch-off", async () => {
    const { registerGraphEventHighlights } = await import("./GraphEventHighlights");
    const stop = registerGraphEventHighlights();
    stop();
    await flush();
    expect(env.platform.listenerCount("graph_node_triggered") + env.platform.listenerCount("graph_edge_triggered")).toBe(0);
    expect(out.log).not.toHaveBeenCalledWith("[Graph] Graph event listeners registered");
  });

  it("registers only while the processor is marked active", async () => {
    const { renderHook } = await import("@testing-library/react");
    const { GraphEventHighlights } = await import("./GraphEventHighlights");
    const hook = renderHook(({ active }) => GraphEventHighlights(active), { initialProps: { active: false } });
    await flush();
    expect(env.platform.listenerCount("graph_node_triggered")).toBe(0);
    env.platform.emit("graph_node_triggered", { nodeId: "n", instanceId: "a" });
    expect(env.graph.getState().triggeredNodes).toEqual([]);
    hook.rerender({ active: true });
    await flush();
    expect(env.platform.listenerCount("graph_node_triggered")).toBe(1);
    hook.unmount();
    expect(env.platform.listenerCount("graph_node_triggered")).toBe(0);
    expect(out.log).toHaveBeenCalledWith("[Graph] Graph event listeners removed");
  });
});

describe("Twitch relay into the graph", () => {
  const load = () => import("./TwitchEventSubGraphTriggers");

  it.each([
    ["trigger_twitch_raid_graph", { raiderName: "Raider", viewers: 12, extra: 1 }, { raiderName: "Raider", viewers: 12 }, "raid: Raider"],
    ["trigger_twitch_gift_sub_graph", { gifterName: "", gifterLogin: "g", giftCount: 5, tier: "1000", isAnonymous: true }, { gifterName: "", gifterLogin: "g", giftCount: 5, tier: "1000", isAnonymous: true }, "gift_sub: unknown"],
    [
      "trigger_twitch_stream_status_graph",
      { type: "online", broadcaster_user_name: "Streamer", broadcaster_user_id: "1", broadcaster_user_login: "streamer", started_at: "2026-01-01T00:00:00Z" },
      { type: "online", broadcasterUserName: "Streamer", broadcasterUserId: "1", broadcasterUserLogin: "streamer", startedAt: "2026-01-01T00:00:00Z" },
      "stream_status: Streamer",
    ],
  ])("relays %s with its own arguments", async (name, payload, args, line) => {
    const stop = (await load()).registerTwitchGraphRelays();
    await flush();
    env.platform.emit(name, payload);
    await flush();
    expect(env.platform.commands(name)).toEqual([args]);
    expect(out.log).toHaveBeenCalledWith(`[TwitchEventSubGraphTriggers] Triggered graph for ${line}`);
    await stop();
  });

  it("passes a chat message without bits on as it came and logs the command's refusal", async () => {
    env.platform.answers.set("trigger_twitch_chat_graph", (a) => {
      if (!("bits" in a)) throw "missing field `bits`";
    });
    const stop = (await load()).registerTwitchGraphRelays();
    await flush();
    env.platform.emit("trigger_twitch_chat_graph", { messageId: "m", userName: "Viewer", message: "hi", fragments: [] });
    await flush();
    expect(env.platform.commands("trigger_twitch_chat_graph")).toEqual([{ messageId: "m", userName: "Viewer", message: "hi" }]);
    expect(out.error).toHaveBeenCalledWith("[TwitchEventSubGraphTriggers] Failed to trigger trigger_twitch_chat_graph:", "missing field `bits`");
    await stop();
  });

  it("relays exactly the eight events while the avatar link is connected, never an unban", async () => {
    const { renderHook } = await import("@testing-library/react");
    const { TwitchEventSubGraphTriggers, TWITCH_GRAPH_RELAYS } = await load();
    const hook = renderHook(({ connected }) => TwitchEventSubGraphTriggers(connected), { initialProps: { connected: true } });
    await flush();
    expect(TWITCH_GRAPH_RELAYS.map(([name]) => env.platform.listenerCount(name))).toEqual(Array(8).fill(1));
    expect(env.platform.listenerCount("trigger_twitch_unban_graph")).toBe(0);

    hook.rerender({ connected: false });
    env.platform.emit("trigger_twitch_follower_graph", { userName: "Late" });
    await flush();
    expect(env.platform.commands("trigger_twitch_follower_graph")).toEqual([]);
    expect(out.log).not.toHaveBeenCalledWith("[TwitchEventSubGraphTriggers] Received trigger_twitch_follower_graph event:", expect.anything());
    expect(TWITCH_GRAPH_RELAYS.every(([name]) => env.platform.listenerCount(name) === 0)).toBe(true);
    expect(out.log).toHaveBeenCalledWith("[TwitchEventSubGraphTriggers] All EventSub graph trigger listeners removed");
    hook.unmount();
  });
});
