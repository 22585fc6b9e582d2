/*
 * Runs the delay, random and counter node kinds in a started engine, and checks the registry's
 * table of built-in kinds. Each test builds graph instances from node and edge JSON, starts them,
 * triggers nodes by id, then waits with eventually for log lines, emitted events or the recorder's
 * per-node counts, because execution does not finish inside trigger. The delay tests change nodes,
 * edges and activation while a wait is pending, to show what the pending wait follows. The counter
 * tests read graph_node_data_updated payloads in order to trace the count run by run.
 */
#include <limits>

#include "nodes_fixture.h"

using namespace kelvane;
using namespace kelvane::graph;
using namespace kelvane::graph::testing;
using kelvane::testing::eventually;
using kelvane::testing::LogCapture;

// Only an unsigned whole number is taken as delayMs. A missing value, a string, a negative number
// and a fraction all fall back to 1000 ms, and so does 1500.0, which parses as a float. A label
// replaces the default name "delay Node" in the line.
TEST_F(NodesTest, DelayReadsItsTimeAndStartsTargetsThroughTriggerEvents) {
  LogCapture logs;
  struct Case {
    const char* data;
    const char* line;
  } cases[] = {
      {R"({})", "[DelayNode] Starting 1000ms delay for: delay Node"},
      {R"({"delayMs": "1500"})", "[DelayNode] Starting 1000ms delay for: delay Node"},
      {R"({"delayMs": -5})", "[DelayNode] Starting 1000ms delay for: delay Node"},
      {R"({"delayMs": 1500.5})", "[DelayNode] Starting 1000ms delay for: delay Node"},
      {R"({"delayMs": 1500.0})", "[DelayNode] Starting 1000ms delay for: delay Node"},
      {R"({"delayMs": 2500, "label": "Wait"})", "[DelayNode] Starting 2500ms delay for: Wait"},
  };
  Json nodes = Json::array();
  // Nodes d0 to d5 have no outgoing edges, so only their start lines matter; "now" is the only
  // delay with an edge, to t.
  for (std::size_t i = 0; i < std::size(cases); ++i) nodes.push_back(node("d" + std::to_string(i), "delay", data(cases[i].data)));
  nodes.push_back(node("now", "delay", data(R"({"delayMs": 0})")));
  nodes.push_back(node("t", "test-continue"));
  start(Json::array({instance("i", true, nodes, Json::array({edge("e", "now", "t")}))}));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each start line is awaited before the next trigger, so a missing line is tied to its own
    // case.
    ASSERT_TRUE(trigger("i", "d" + std::to_string(i)));
    EXPECT_TRUE(eventually([&] { return logs.contains(cases[i].line); })) << cases[i].data;
  }

  // A zero delay still answers Stop first: the target comes from a trigger event, not over the edge.
  ASSERT_TRUE(trigger("i", "now"));
  ASSERT_TRUE(eventually([&] { return rec->count("t") == 1; }));
  EXPECT_TRUE(logs.contains("[DelayNode] Delay completed for: delay Node - propagating"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] ❌ No propagation from delay Node (delay) - execution stopped"));
  // Delay is the one kind that does not log its execution, which the registry test below records
  // as logs=false.
  EXPECT_FALSE(logs.contains("[GraphProcessor] Executing delay node"));
  // No node-triggered or edge event names "now", so t's single run came through the trigger path
  // and not over edge e.
  EXPECT_EQ(triggered("now"), 0u);
  EXPECT_EQ(edge_events_from("now"), 0u);
}

// Four instances each hold a pending delay: "gone" loses its delay node, "edges" gets a new edge
// set, "off" is deactivated, and "huge" waits for the largest uint64 count of milliseconds, which
// only deactivate_graph can end.
TEST_F(NodesTest, DelayEndsWithItsNodeInstanceOrProcessorAndFollowsCurrentEdges) {
  LogCapture logs;
  // Kept as text so the same string builds the node data and matches the start line.
  const auto max = std::to_string(std::numeric_limits<std::uint64_t>::max());
  start(Json::array({
      instance("gone", true, Json::array({node("d", "delay", data(R"({"delayMs": 300})")), node("t", "test-continue")}),
               Json::array({edge("e", "d", "t")})),
      instance("edges", true,
               Json::array({node("d", "delay", data(R"({"delayMs": 300, "label": "E"})")), node("old", "test-continue"),
                            node("new", "test-continue")}),
               Json::array({edge("e1", "d", "old")})),
      instance("off", true,
               Json::array({node("d", "delay", data(R"({"delayMs": 300, "label": "Off"})")), node("t2", "test-continue")}),
               Json::array({edge("e", "d", "t2")})),
      instance("huge", true,
               Json::array({node("d", "delay", data(("{\"delayMs\": " + max + ", \"label\": \"Huge\"}").c_str())),
                            node("t3", "test-continue")}),
               Json::array({edge("e", "d", "t3")})),
  }));
  for (const char* inst : {"gone", "edges", "off", "huge"}) ASSERT_TRUE(trigger(inst, "d"));
  // Huge is the last instance triggered; its start line shows that its wait is pending before
  // anything is changed.
  ASSERT_TRUE(eventually([&] { return logs.contains("[DelayNode] Starting " + max + "ms delay for: Huge"); }));

  // During the wait: the node leaves its instance, the edges change, the instance is switched off.
  ASSERT_TRUE(call("update_instance_nodes", {{"instanceId", "gone"}, {"nodes", Json::array({node("t", "test-continue")})}}));
  // The replacement edge e2 leads from d to "new" instead of "old".
  ASSERT_TRUE(call("update_instance_edges", {{"instanceId", "edges"}, {"edges", Json::array({edge("e2", "d", "new")})}}));
  ASSERT_TRUE(call("update_instance_activation", {{"instanceId", "off"}, {"isActive", false}}));

  // "new" runs once, so the completing delay in "edges" read the edges current at completion, not
  // those current at its start.
  ASSERT_TRUE(eventually([&] { return rec->count("new") == 1; }));
  // The unlabelled delay, the one in "gone", was cancelled. Off's delay still completed after its
  // instance was switched off.
  ASSERT_TRUE(eventually([&] {
    return logs.contains("[DelayNode] Delay cancelled for: delay Node") &&
           logs.contains("[DelayNode] Delay completed for: Off - propagating");
  }));
  EXPECT_EQ(rec->count("old"), 0u);
  EXPECT_EQ(rec->count("t"), 0u);
  EXPECT_FALSE(logs.contains("[DelayNode] Delay completed for: delay Node"));

  // Deactivation ends the wait that would otherwise outlast everything.
  ASSERT_TRUE(call("deactivate_graph"));
  EXPECT_TRUE(eventually([&] { return logs.contains("[DelayNode] Delay cancelled for: Huge"); }));
  // Off's completion reached no t2 because its instance was inactive, and Huge was cancelled
  // before it could reach t3.
  EXPECT_EQ(rec->count("t2") + rec->count("t3"), 0u);
}

// "none" has no edges, "one" has a single edge, and "r" has three edges: e1 and e2 to a, e3 to b.
// A uniform draw over edges therefore sends about two of every three runs to a.
TEST_F(NodesTest, RandomFollowsOneEdgeDrawnUniformlyOverEdges) {
  LogCapture logs;
  start(Json::array({instance("i", true,
                              Json::array({node("none", "random"), node("one", "random"), node("r", "random"),
                                           node("a", "test-stop"), node("b", "test-stop"), node("solo", "test-stop")}),
                              Json::array({edge("e0", "one", "solo"), edge("e1", "r", "a"), edge("e2", "r", "a"),
                                           edge("e3", "r", "b")}))}));

  ASSERT_TRUE(trigger("i", "none"));
  // A random node with no outgoing edges emits no graph_node_triggered, as the check on "none"
  // below shows.
  ASSERT_TRUE(eventually([&] { return logs.contains("[RandomNode] Random node random Node has no connected outputs"); }));
  ASSERT_TRUE(trigger("i", "one"));
  ASSERT_TRUE(eventually([&] { return rec->count("solo") == 1; }));
  EXPECT_TRUE(logs.contains("[RandomNode] Random node random Node selected path 1 of 1 (target: solo)"));
  EXPECT_EQ(triggered("none"), 0u);
  EXPECT_EQ(triggered("one"), 1u);

  constexpr int runs = 300;
  for (int k = 0; k < runs; ++k) ASSERT_TRUE(trigger("i", "r"));
  // The sum equals the run count, so each run followed exactly one edge.
  ASSERT_TRUE(eventually([&] { return rec->count("a") + rec->count("b") == runs; }));
  // The expected share is 2/3 ≈ 0.667, with a standard deviation of sqrt((2/9)/300) ≈ 0.027 over
  // 300 runs. Both bounds, 0.5 and 0.82, lie more than five deviations away, so a correct draw
  // almost never fails here.
  const double share_a = static_cast<double>(rec->count("a")) / runs;
  EXPECT_GT(share_a, 0.5);  // two edges of three lead to a
  EXPECT_LT(share_a, 0.82);
  // This check covers every one of the 300 runs, so a drawn e2 would have shown up.
  for (const auto& e : app().emitted("graph_edge_triggered"))
    if (e.payload["sourceNodeId"] == "r") {
      EXPECT_NE(e.payload["edgeId"], "e2");  // the first edge to a names it
    }
}

// Each counter adds one per execution and fires its edge only when the count reaches targetCount.
// On firing it resets to 0 and reports the new count in graph_node_data_updated.
TEST_F(NodesTest, CounterFiresOnEveryNthExecutionAndResets) {
  const auto max = std::to_string(std::numeric_limits<std::uint64_t>::max());
  const std::string at_top = "{\"targetCount\": " + max + ", \"currentCount\": " + max + "}";
  // Traces: target 3 counts 1, 2, then 3 fires and stores 0, then 1. With no data the target is 1,
  // so every run fires and stores 0. A currentCount that is no unsigned whole number (2.5, "2",
  // -1) counts as 0, so one run gives 1. currentCount 5 is already past 3, so the first run fires
  // and stores 0. At the uint64 maximum the increment stays at the maximum, which equals the
  // target, so the counter fires.
  struct Case {
    std::string data;
    int runs;
    std::vector<std::uint64_t> counts;  // currentCount of each graph_node_data_updated
    std::uint64_t target;
    std::size_t fired;
  } cases[] = {
      {R"({"targetCount": 3})", 4, {1, 2, 0, 1}, 3, 1},
      {R"({})", 2, {0, 0}, 1, 2},
      {R"({"targetCount": 0})", 2, {0, 0}, 0, 2},
      {R"({"targetCount": 3, "currentCount": 2.5})", 1, {1}, 3, 0},
      {R"({"targetCount": 3, "currentCount": "2"})", 1, {1}, 3, 0},
      {R"({"targetCount": 3, "currentCount": -1})", 1, {1}, 3, 0},
      {R"({"targetCount": 3, "currentCount": 5})", 2, {0, 1}, 3, 1},
      {at_top, 1, {0}, std::numeric_limits<std::uint64_t>::max(), 1},  // saturates instead of wrapping to 0
      {R"([1, 2])", 2, {0, 0}, 1, 2},                                  // data that is no object stores nothing
  };
  Json nodes = Json::array(), edges = Json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto id = "c" + std::to_string(i);
    nodes.push_back(node(id, "counter", data(cases[i].data.c_str())));
    nodes.push_back(node("after" + id, "test-stop"));
    edges.push_back(edge("e" + id, id, "after" + id));
  }
  start(Json::array({instance("i", true, nodes, edges)}));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto id = "c" + std::to_string(i);
    // Clearing before each case leaves only this counter's updates to inspect.
    app().clear_emitted();
    for (int k = 0; k < c.runs; ++k) {
      ASSERT_TRUE(trigger("i", id));
      // Each update is awaited before the next trigger, so runs never overlap and the counts
      // arrive in execution order.
      ASSERT_TRUE(eventually([&] { return app().emitted("graph_node_data_updated").size() == std::size_t(k + 1); }));
    }
    std::vector<std::uint64_t> counts;
    for (const auto& e : app().emitted("graph_node_data_updated")) {
      EXPECT_EQ(e.payload["instanceId"], "i");
      EXPECT_EQ(e.payload["nodeId"], id);
      EXPECT_EQ(e.payload["targetCount"].get<std::uint64_t>(), c.target) << c.data;
      counts.push_back(e.payload["currentCount"].get<std::uint64_t>());
    }
    EXPECT_EQ(counts, c.counts) << c.data;
    EXPECT_TRUE(eventually([&] { return rec->count("after" + id) == c.fired; })) << c.data;
    // graph_node_triggered is emitted only on the runs that fire, so its count equals the
    // after-node's count.
    EXPECT_EQ(triggered(id), c.fired) << c.data;
  }
}

// Forty edges from fan to c start forty counter executions at once. With target 10 they must
// produce each of the values 1 to 9 four times, plus four resets to 0, and four firings; a lost
// increment would leave some value short.
TEST_F(NodesTest, ConcurrentCounterExecutionsLoseNoCount) {
  constexpr int fan = 40;
  Json nodes = Json::array({node("fan", "test-continue"), node("c", "counter", data(R"({"targetCount": 10})")),
                            node("after", "test-stop")});
  Json edges = Json::array({edge("out", "c", "after")});
  for (int k = 0; k < fan; ++k) edges.push_back(edge("f" + std::to_string(k), "fan", "c"));
  start(Json::array({instance("i", true, nodes, edges)}));

  ASSERT_TRUE(trigger("i", "fan"));
  ASSERT_TRUE(eventually([&] { return app().emitted("graph_node_data_updated").size() == fan; }));
  ASSERT_TRUE(eventually([&] { return rec->count("after") == fan / 10; }));
  std::map<std::uint64_t, int> seen;
  for (const auto& e : app().emitted("graph_node_data_updated")) ++seen[e.payload["currentCount"].get<std::uint64_t>()];
  for (std::uint64_t v = 0; v < 10; ++v) EXPECT_EQ(seen[v], fan / 10) << v;
}

TEST_F(NodesTest, RegistryHoldsTheKindsUnderTheirExactIds) {
  // A fresh registry with only the built-in kinds, without the fixture's test kinds, so its size
  // can be compared with the table.
  NodeRegistry registry;
  registry.register_builtin_nodes();
  struct Case {
    const char* id;
    bool logs = true;  // every kind emits graph_node_triggered; all but delay log their execution
  } cases[] = {
      {"manual-trigger"},
      {"mox-hotkey-trigger"},
      {"keyboard-trigger"},
      {"windows-focus-trigger"},
      {"twitch-follower-trigger"},
      {"twitch-subscribe-trigger"},
      {"twitch-gift-sub-trigger"},
      {"twitch-cheer-trigger"},
      {"twitch-raid-trigger"},
      {"twitch-chat-trigger"},
      {"twitch-ban-trigger"},
      {"twitch-online-trigger"},
      {"mox-model-loaded-trigger"},
      {"mox-face-tracking-trigger"},
      {"mox-parameter-trigger"},
      {"obs-scene-changed-trigger"},
      {"obs-audio-state-trigger"},
      {"obs-stream-state-trigger"},
      {"obs-recording-state-trigger"},
      {"obs-source-visibility-trigger"},
      {"obs-virtual-cam-state-trigger"},
      {"obs-screenshot-saved-trigger"},
      {"delay", false},
      {"random"},
      {"counter"},
      {"mox-hotkey-action"},
      {"audio-action"},
      {"mox-model-select"},
      {"mox-model-position-preset"},
      {"mox-model-position"},
      {"mox-effects-preset"},
      {"file-open-action"},
      {"open-url-action"},
  };
  // The table is the whole registry: no kind is registered that it does not check.
  EXPECT_EQ(registry.size(), std::size(cases));
  for (const auto& c : cases) {
    auto kind = registry.get(c.id);
    ASSERT_TRUE(kind) << c.id;
    EXPECT_EQ(kind->logs_execution(), c.logs) << c.id;
    EXPECT_TRUE(kind->emits_triggered_event()) << c.id;
  }
  // Lookup is exact: a different case, a trailing space and an unregistered id all miss.
  for (const char* id : {"Delay", "delay ", "obs-scene-transition-started-trigger"}) EXPECT_FALSE(registry.get(id)) << id;
}
