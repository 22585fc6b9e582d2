/*
 * Exercises how the processor loop runs nodes and propagates along edges, using test node types
 * whose runs the fixture's recorder rec counts. Each test triggers nodes, polls with eventually
 * while the loop's tasks run, and then inspects graph_node_triggered events, edge events via
 * edges_seen, and captured log lines. The cases cover outcome-dependent propagation, fallback for
 * unknown kinds, blocking targets and deactivation, the hop limit on cycles, channel order, the
 * shared common-trigger pattern, and escaping page text in log lines.
 */
#include "graph/event_handlers/patterns.h"
#include "graph_fixture.h"
#include "support/fake_clock.h"

using namespace kelvane;
using namespace kelvane::graph;
using namespace kelvane::graph::testing;
using kelvane::testing::eventually;
using kelvane::testing::LogCapture;

// Each case triggers one node and checks the edges emitted, the graph_node_triggered count for
// that node, and the runs of "after". test-continue emits and follows; test-stop does neither;
// test-fail follows but emits no node event.
TEST_F(GraphTest, OutcomesDecideWhatIsEmittedAndFollowed) {
  // Time stands still: a highlight repeated within one event's work is never sent again.
  kelvane::testing::FakeClockScope clock(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1});
  start(Json::array({instance(
      "i", true,
      Json::array({node("go", "test-continue"), node("halt", "test-stop"), node("bad", "test-fail"),
                   node("pick", "test-targets", {{"targets", {"x", "x", "loose"}}}), node("after", "test-continue"),
                   node("x", "test-stop"), node("loose", "test-stop"), node("t2", "test-stop")}),
      Json::array({edge("e1", "go", "after"), edge("e2", "halt", "after"), edge("e3", "bad", "after"),
                   edge("e4", "pick", "x"), edge("e5", "pick", "x")}))}));

  struct Case {
    const char* node;
    std::vector<std::string> edges;  // graph_edge_triggered, in order
    std::size_t node_events;         // graph_node_triggered for the started node
    std::size_t after_runs;          // how often "after" ran
  } cases[] = {
      {"go", {"e1"}, 1, 1},
      {"halt", {}, 0, 0},
      {"bad", {"e3"}, 0, 1},  // a failed node still follows its edges
  };
  for (const auto& c : cases) {
    // Emitted events are cleared per case so each case counts only its own.
    app().clear_emitted();
    auto before = rec->count("after");
    ASSERT_TRUE(trigger("i", c.node));
    ASSERT_TRUE(eventually([&] { return rec->count(c.node) == 1 && rec->count("after") == before + c.after_runs; }));
    // When "after" ran, also waits for its own graph_node_triggered, so the events counted below
    // are complete.
    if (c.after_runs) {
      ASSERT_TRUE(eventually([&] { return app().emitted("graph_node_triggered").size() >= c.node_events + 1; }));
    }
    EXPECT_EQ(edges_seen(), c.edges) << c.node;
    std::size_t started = 0;
    for (const auto& e : app().emitted("graph_node_triggered"))
      if (e.payload["nodeId"] == c.node) {
        ++started;
        // The payload must hold exactly these four keys, with nodeLabel built as nodeType plus "
        // Node".
        EXPECT_EQ(e.payload, Json({{"nodeId", c.node}, {"nodeType", e.payload["nodeType"]},
                                   {"nodeLabel", std::string(e.payload["nodeType"]) + " Node"}, {"instanceId", "i"}}));
      }
    EXPECT_EQ(started, c.node_events) << c.node;
  }

  // ExecuteTargets: a listed target twice runs twice over the first edge, which lights once; an unjoined one
  // runs without edge event.
  app().clear_emitted();
  // pick lists x twice and loose once, so x runs twice and loose once. Edges e4 and e5 both join
  // pick to x, yet only e4 is seen, and only once.
  ASSERT_TRUE(trigger("i", "pick"));
  ASSERT_TRUE(eventually([&] { return rec->count("x") == 2 && rec->count("loose") == 1; }));
  EXPECT_EQ(edges_seen(), (std::vector<std::string>{"e4"}));
  // The next event lights it again.
  app().clear_emitted();
  // A new event starts a fresh repeat check, so e4 is seen again while the counts rise to 4 and 2.
  ASSERT_TRUE(trigger("i", "pick"));
  ASSERT_TRUE(eventually([&] { return rec->count("x") == 4 && rec->count("loose") == 2; }));
  EXPECT_EQ(edges_seen(), (std::vector<std::string>{"e4"}));
}

// Unknown kinds still run and propagate by fallback, so both ut and ua reach end, but only the
// "-trigger" type emits a node event. An unknown instance, an inactive instance and a missing node
// are only logged, and the trigger itself still succeeds because it only enqueues.
TEST_F(GraphTest, UnknownKindsFallBackAndMissingTargetsOnlyLog) {
  LogCapture logs;
  start(Json::array({instance("i", true,
                              Json::array({node("ut", "obs-filter-enable-state-trigger"), node("ua", "some-action"),
                                           node("end", "test-stop")}),
                              Json::array({edge("e1", "ut", "end"), edge("e2", "ua", "end")})),
                     instance("off", false, Json::array({node("n", "test-continue")}))}));
  ASSERT_TRUE(trigger("i", "ut"));
  ASSERT_TRUE(trigger("i", "ua"));
  ASSERT_TRUE(trigger("nowhere", "n"));
  ASSERT_TRUE(trigger("off", "n"));
  ASSERT_TRUE(trigger("i", "ghost"));
  ASSERT_TRUE(eventually([&] {
    return rec->count("end") == 2 && logs.contains("[GraphProcessor] Node ghost not found in instance Graph i (i)");
  }));
  auto triggered = app().emitted("graph_node_triggered");
  ASSERT_EQ(triggered.size(), 1u);  // only the one whose type ends with "-trigger"
  EXPECT_EQ(triggered[0].payload["nodeId"], "ut");
  EXPECT_EQ(edges_seen(), (std::vector<std::string>{"e1", "e2"}));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Instance nowhere not found for node execution"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Cannot execute node n in inactive instance Graph off (off)"));
  EXPECT_EQ(rec->count("n"), 0u);
}

// The test-block target waits without holding up its sibling next or a later event. After
// deactivation, sends fail with a closed channel and the blocked node ends without propagating.
TEST_F(GraphTest, PropagationRunsTargetsAsSeparateTasksAndDeactivationEndsThem) {
  LogCapture logs;
  start(Json::array({instance("i", true,
                              Json::array({node("src", "test-continue"), node("wait", "test-block"),
                                           node("next", "test-stop"), node("other", "test-stop")}),
                              Json::array({edge("e1", "src", "wait"), edge("e2", "src", "next")}))}));
  ASSERT_TRUE(trigger("i", "src"));
  // The blocked target holds up neither its sibling nor the loop.
  ASSERT_TRUE(eventually([&] { return rec->blocked == 1 && rec->count("next") == 1; }));
  ASSERT_TRUE(trigger("i", "other"));
  ASSERT_TRUE(eventually([&] { return rec->count("other") == 1; }));

  auto p = processor();
  ASSERT_TRUE(call("deactivate_graph"));
  ASSERT_TRUE(eventually([&] { return logs.contains("[GraphProcessor] Graph processor is now inactive"); }));
  auto r = p->send_obs_scene_changed_event("Scene", "u");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to send OBS scene changed event: channel closed");
  EXPECT_EQ(p->send_trigger_node_event("i", "src").error(), "Failed to send trigger node event: channel closed");
  // The waiting node ended without propagating further.
  EXPECT_FALSE(logs.contains("No propagation from test-block Node"));
}

// a and b point at each other, so a runs first and then 256 hops follow, 257 runs in all. With the
// clock fixed, each edge is emitted once.
TEST_F(GraphTest, ACycleWithoutDelayStopsAtTheHopLimit) {
  kelvane::testing::FakeClockScope clock(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1});
  LogCapture logs;
  start(Json::array({instance("i", true, Json::array({node("a", "test-continue"), node("b", "test-continue")}),
                              Json::array({edge("ab", "a", "b"), edge("ba", "b", "a")}))}));
  ASSERT_TRUE(trigger("i", "a"));
  ASSERT_TRUE(eventually([&] { return logs.contains("Hop limit of 256 reached"); }));
  // The first node plus 256 hops; the page sees each edge once, since time stands still.
  EXPECT_EQ(rec->count("a") + rec->count("b"), 257u);
  EXPECT_EQ(edges_seen(), (std::vector<std::string>{"ab", "ba"}));
}

// Four triggers and a keyboard-shortcut event, sent by two different paths, run in the order they
// were sent through the one channel.
TEST_F(GraphTest, EventsAreHandledInChannelOrder) {
  start(Json::array({instance("i", true, Json::array({node("1", "test-stop"), node("2", "test-stop"), node("3", "test-stop")}))}));
  for (auto id : {"3", "1", "2", "1"}) ASSERT_TRUE(trigger("i", id));
  ASSERT_TRUE(processor()->send_keyboard_shortcut_event("2", "i"));
  ASSERT_TRUE(eventually([&] { return rec->runs().size() == 5; }));
  EXPECT_EQ(rec->runs(), (std::vector<std::string>{"3", "1", "2", "1", "2"}));
}

// run_common_trigger takes kind-x nodes from active instances that pass filter. For each it writes
// data, emits the event with payload_keys plus ids, and awaits the node's run. i2 is inactive and
// b fails the filter; d passes because its data is not an object.
TEST_F(GraphTest, CommonTriggerPatternWritesNotifiesAndAwaitsEachMatch) {
  LogCapture logs;
  start(Json::array(
      {instance("i1", true, Json::array({node("a", "kind-x", {{"keep", true}}), node("b", "kind-x", {{"keep", false}}),
                                         node("c", "kind-y"), node("d", "kind-x", 7)})),
       instance("i2", false, Json::array({node("e", "kind-x", {{"keep", true}})})),
       instance("i3", true, Json::array({node("f", "kind-x", {{"keep", true}})}))}));
  CommonTrigger spec;
  spec.kind = "kind-x";
  spec.filter = [](const GraphNode& n) { return !n.data.is_object() || n.data.value("keep", false); };
  spec.handling_line = "[GraphProcessor] Handling X";
  spec.found_line = [](const std::string& i, const GraphNode& n) { return "[GraphProcessor] Found " + i + "/" + n.id; };
  spec.write_data = [](GraphNode& n) { n.set_data_value("seen", "yes"); };
  spec.event = "graph_x_triggered";
  spec.payload_keys = {{"value", 5}};
  spec.none_line = "[GraphProcessor] No X";
  rt::block_on(run_common_trigger(*processor(), spec));

  std::vector<std::string> order;
  for (const auto& e : app().emitted("graph_x_triggered")) {
    EXPECT_EQ(e.payload["value"], 5);
    order.push_back(std::string(e.payload["instanceId"]) + "/" + std::string(e.payload["nodeId"]));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"i1/a", "i1/d", "i3/f"}));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Found i3/f"));
  EXPECT_FALSE(logs.contains("[GraphProcessor] No X"));
  // Awaited: the nodes have run (fallback: unknown kind) by the time the handler returns.
  {
    // Instance data is read under the graph lock. Indices 0, 3 and 1 of i1 are a, d and b.
    auto g = processor()->instances()->lock();
    EXPECT_EQ((**g)[0].nodes[0].data["seen"], "yes");
    EXPECT_EQ((**g)[0].nodes[3].data, 7);  // not an object: nothing written
    EXPECT_FALSE((**g)[0].nodes[1].data.contains("seen"));
  }

  spec.kind = "kind-none";
  rt::block_on(run_common_trigger(*processor(), spec));
  EXPECT_TRUE(logs.contains("[GraphProcessor] No X"));
  // collect_active_nodes ignores the filter and returns a, b and d from i1 plus f from i3, four in
  // all.
  EXPECT_EQ(collect_active_nodes(*processor(), "kind-x").size(), 4u);
}

// Ids and labels carrying CR or LF are logged with the characters escaped, so every captured
// "[Forged]" line stays one line. The find, execute and cleanup lines yield at least five of them.
TEST_F(GraphTest, PageTextInEngineLinesCannotForgeLines) {
  LogCapture logs;
  const std::string inst = "i\n[Forged] instance", id = "n\r\n[Forged] node";
  start(Json::array({instance(inst, true, Json::array({node(id, "test-stop", {{"label", "L\n[Forged] label"}})}))}));
  ASSERT_TRUE(trigger(inst, id));
  ASSERT_TRUE(eventually([&] { return rec->count(id) == 1; }));
  // Emptying the instance's nodes runs cleanup for the removed node, which writes a third log line
  // containing its id.
  ASSERT_TRUE(call("update_instance_nodes", {{"instanceId", inst}, {"nodes", Json::array()}}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(rec->mutex);
    return rec->cleaned.size() == 1;
  }));

  EXPECT_TRUE(
      logs.contains("[GraphProcessor] Found node n\\r\\n[Forged] node in active instance Graph i\\n[Forged] instance "
                    "(i\\n[Forged] instance)"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Executing test-stop node: L\\n[Forged] label"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Cleaning up deleted node: n\\r\\n[Forged] node (type: test-stop)"));
  std::size_t forged = 0;
  for (const auto& line : logs.out()) {
    if (line.find("[Forged]") == std::string::npos) continue;
    ++forged;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
  EXPECT_GE(forged, 5u);
}
