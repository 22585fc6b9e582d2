/*
 * Drives the graph commands end to end through the GraphTest fixture. Each command is invoked by
 * name with call or app().invoke, and the test checks the reply, the emitted events, the captured
 * log lines and the processor object the slot holds. The tests cover the activate, execute and
 * deactivate lifecycle, the errors for an empty or poisoned processor slot, the merge rules for
 * node, edge and activation updates, the focus monitor, event injection into the processor's
 * channel, and graph sync through the Bridge. Work the processor loop finishes later is polled
 * with eventually rather than checked at once.
 */
#include "graph_fixture.h"
#include "shell/acl.h"
#include "shell/bridge.h"
#include "support/fake_clock.h"

using namespace kelvane;
using namespace kelvane::graph;
using namespace kelvane::graph::testing;
using kelvane::testing::eventually;
using kelvane::testing::FakeClockScope;
using kelvane::testing::LogCapture;

namespace {

// Reads the graph through the same command the page uses, so assertions see its read form. On
// failure it records a non-fatal expectation and returns an empty Json, so the test goes on to its
// later checks.
Json graph_of(GraphTest& t) {
  auto r = t.app().invoke("get_multi_instance_graph");
  EXPECT_TRUE(r) << r.error();
  return r ? to_read_form(*r) : Json();
}

}  // namespace

// activate_graph, activate_graph and execute_graph leave one processor (the same pointer) and two
// graph_activated emits. After deactivation, execute_graph still succeeds but emits nothing, and
// the graph reads empty.
TEST_F(GraphTest, LifecycleCreatesOneProcessorAndDeactivationForgetsIt) {
  LogCapture logs;
  // Before activation is_graph_active answers false rather than an error, unlike the
  // processor-dependent commands in the next test.
  EXPECT_EQ(*call("is_graph_active"), OJson(false));
  ASSERT_EQ(*call("activate_graph"), OJson(nullptr));
  EXPECT_TRUE(logs.contains("[GraphCommands] Graph processor initialized and started"));
  EXPECT_EQ(*call("is_graph_active"), OJson(true));
  ASSERT_TRUE(call("update_instance_activation", {{"instanceId", "keep"}, {"isActive", true}}));
  // Keeps the processor pointer so its identity can be compared later and its state inspected
  // after the slot lets it go.
  auto first = processor();
  ASSERT_TRUE(call("activate_graph"));
  ASSERT_TRUE(call("execute_graph"));
  EXPECT_EQ(processor(), first);
  EXPECT_EQ(graph_of(*this)["instances"].size(), 1u);
  EXPECT_EQ(app().emitted("graph_activated").size(), 2u);

  ASSERT_TRUE(call("deactivate_graph"));
  EXPECT_EQ(*call("is_graph_active"), OJson(false));
  EXPECT_EQ(app().emitted("graph_deactivated").size(), 1u);
  // This line is logged by the processor loop as it winds down asynchronously, so it is polled.
  EXPECT_TRUE(eventually([&] { return logs.contains("[GraphProcessor] Graph processor is now inactive"); }));
  EXPECT_FALSE(first->is_active());
  ASSERT_TRUE(call("execute_graph"));
  EXPECT_EQ(app().emitted("graph_activated").size(), 2u);
  EXPECT_TRUE(graph_of(*this)["instances"].empty());
}

// With no processor created, each of these commands fails with the same message. args holds the
// union of the fields they all take, so every call gets past argument parsing and reaches the slot
// check.
TEST_F(GraphTest, EmptyOrBrokenSlotIsReported) {
  const Json args = {{"instanceId", "i"}, {"isActive", true}, {"nodes", Json::array()}, {"edges", Json::array()},
                     {"nodeId", "n"},     {"hotkeyId", "h"},    {"modelLoaded", true},     {"modelName", ""},
                     {"modelId", ""},     {"faceFound", true},  {"leftHandFound", false},  {"rightHandFound", false},
                     {"instance", instance("i", true, Json::array())},
                     {"multiGraph", {{"instances", Json::array()}}}};
  const char* names[] = {"update_multi_instance_graph", "update_single_instance", "update_instance_nodes",
                         "update_instance_edges", "update_instance_activation", "get_multi_instance_graph",
                         "trigger_graph_node", "trigger_graph_node_in_instance", "trigger_mox_hotkey_in_graph",
                         "trigger_mox_model_loaded_in_graph", "trigger_mox_tracking_status_changed_in_graph",
                         "trigger_windows_focus_changed_in_graph"};
  // Streaming name labels any failure with the command that caused it.
  for (auto name : names) EXPECT_EQ(call(name, args).error(), "Graph processor not initialized") << name;

  // Once the slot's lock is poisoned, even is_graph_active and deactivate_graph report the lock
  // failure, and deactivation emits nothing.
  app().registry.get<GraphProcessorSlot>().poison_for_test();
  for (auto name : {"activate_graph", "deactivate_graph", "is_graph_active", "execute_graph", "trigger_graph_node"})
    EXPECT_EQ(call(name, args).error(), "Failed to lock processor: poisoned lock: another task failed inside") << name;
  EXPECT_TRUE(app().emitted("graph_deactivated").empty());
}

// Nodes, edges and activation updates create a missing instance named "Graph Instance <id>",
// inactive unless set. Edges pointing at unknown nodes are dropped for an existing instance but
// kept for a new one.
TEST_F(GraphTest, InstanceUpdatesFollowTheirMergeRules) {
  LogCapture logs;
  FakeClockScope fake_clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(5000)));
  ASSERT_TRUE(call("activate_graph"));
  ASSERT_TRUE(call("update_instance_nodes", {{"instanceId", "n2"}, {"nodes", {node("a", "x"), node("b", "y")}}}));
  ASSERT_TRUE(call("update_instance_nodes", {{"instanceId", "n0"}, {"nodes", Json::array()}}));
  ASSERT_TRUE(call("update_instance_edges", {{"instanceId", "e"}, {"edges", {edge("1", "p", "q")}}}));
  ASSERT_TRUE(call("update_instance_activation", {{"instanceId", "act"}, {"isActive", true}}));
  // n2 holds nodes a and b, so edge 2 (to "gone") is dropped and edges 1 and 3 stay. That gives a
  // size of 2, id "3" at index 1, and "Cleaned up 1".
  ASSERT_TRUE(call("update_instance_edges",
                   {{"instanceId", "n2"}, {"edges", {edge("1", "a", "b"), edge("2", "a", "gone"), edge("3", "b", "a")}}}));
  auto g = graph_of(*this)["instances"];
  // The instances read back in creation order: n2, n0, e, act.
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0]["name"], "Graph Instance n2");
  EXPECT_EQ(g[0]["is_active"], true);
  EXPECT_EQ(g[0]["last_modified"], 5000);
  EXPECT_EQ(g[0]["edges"].size(), 2u);
  EXPECT_EQ(g[0]["edges"][1]["id"], "3");
  // n0 was created by an empty nodes update and stays inactive.
  EXPECT_EQ(g[1]["is_active"], false);
  EXPECT_EQ(g[2]["is_active"], false);
  EXPECT_EQ(g[2]["edges"].size(), 1u);  // a new instance keeps every edge
  EXPECT_EQ(g[3]["is_active"], true);
  EXPECT_EQ(g[3]["name"], "Graph Instance act");
  EXPECT_TRUE(logs.contains("[GraphProcessor] Cleaned up 1 invalid edges from instance: Graph Instance n2"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Updated edges for instance: Graph Instance n2 (2 edges)"));
  ASSERT_TRUE(call("update_instance_edges", {{"instanceId", "n2"}, {"edges", Json::array()}}));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Cleared all edges for instance: Graph Instance n2"));

  // A nodes update cleans up the nodes whose ids disappeared, keeps activation and name.
  ASSERT_TRUE(call("update_instance_nodes",
                   {{"instanceId", "n2"}, {"nodes", {node("b", "test-stop"), node("c", "test-continue")}}}));
  // The first update removed a (type x, which has no cleanup executor, so this is only logged).
  // This second one removes b, whose cleanup runs asynchronously and is recorded in rec->cleaned.
  ASSERT_TRUE(call("update_instance_nodes", {{"instanceId", "n2"}, {"nodes", {node("c", "test-fail")}}}));
  EXPECT_TRUE(eventually([&] { return logs.contains("[GraphProcessor] Cleanup completed for node: b"); }));
  EXPECT_TRUE(logs.contains("[GraphProcessor] No cleanup executor found for node type: x"));
  EXPECT_TRUE(logs.contains("[NodeRegistry] Registry refreshed with 5 node types"));
  {
    // rec->cleaned is written from the processor's tasks, so it is read under rec->mutex.
    std::lock_guard lk(rec->mutex);
    EXPECT_EQ(rec->cleaned, (std::vector<std::string>{"b"}));
  }

  // A single instance replaces wholesale; the whole set replaces everything.
  auto replacement = instance("n2", false, Json::array({node("z", "t")}));
  replacement["name"] = "renamed";
  ASSERT_TRUE(call("update_single_instance", {{"instance", replacement}}));
  g = graph_of(*this)["instances"];
  EXPECT_EQ(g[0]["name"], "renamed");
  EXPECT_EQ(g[0]["last_modified"], 1);
  // An empty instances list replaces the whole graph.
  ASSERT_TRUE(call("update_multi_instance_graph", {{"multiGraph", {{"instances", Json::array()}}}}));
  EXPECT_TRUE(graph_of(*this)["instances"].empty());

  // A clock before the epoch is an error; the activation change stays.
  fake_clock.clock->set(std::chrono::system_clock::time_point(std::chrono::milliseconds(-1)));
  // With the clock one millisecond before the epoch, computing the timestamp fails and the error
  // text is passed through to the caller.
  EXPECT_EQ(call("update_instance_activation", {{"instanceId", "late"}, {"isActive", true}}).error(),
            "System time error: second time provided was later than self");
}

// The focus monitor runs only while an active instance holds a windows-focus-trigger node.
// Activation changes and graph deactivation re-check it; a nodes update does not. It starts twice,
// for the two activations.
TEST_F(GraphTest, FocusMonitorFollowsActiveFocusTriggers) {
  ASSERT_TRUE(call("activate_graph"));
  ASSERT_TRUE(call("update_instance_nodes", {{"instanceId", "i"}, {"nodes", {node("f", "windows-focus-trigger")}}}));
  EXPECT_FALSE(focus->running);  // a nodes update does not check
  ASSERT_TRUE(call("update_instance_activation", {{"instanceId", "i"}, {"isActive", true}}));
  EXPECT_TRUE(focus->running);
  ASSERT_TRUE(call("update_instance_activation", {{"instanceId", "i"}, {"isActive", false}}));
  EXPECT_FALSE(focus->running);
  ASSERT_TRUE(call("update_instance_activation", {{"instanceId", "i"}, {"isActive", true}}));
  ASSERT_TRUE(call("deactivate_graph"));
  EXPECT_FALSE(focus->running);
  EXPECT_EQ(focus->starts, 2);
}

// Builds a processor directly so its loop can be run by hand after deactivate(). The late loop
// must not restart the focus monitor, and once it ends its channel is closed.
TEST_F(GraphTest, ALoopThatStartsAfterDeactivationBringsNothingBack) {
  // create returns the processor together with the receiving end of its event channel, which run
  // consumes.
  auto [p, receiver] = GraphProcessor::create(app(), app().registry.get<ProcessorOptions>());
  auto graph = rec::read<MultiInstanceGraph>(
      Json{{"instances", Json::array({instance("i", true, Json::array({node("f", "windows-focus-trigger")}))})}});
  ASSERT_TRUE(graph);
  ASSERT_TRUE(p.update_multi_instance_graph(std::move(*graph)));
  ASSERT_TRUE(focus->running);
  p.deactivate();
  ASSERT_FALSE(focus->running);
  // The loop's first step runs only now, after deactivation.
  rt::block_on(GraphProcessor::run(p, std::move(receiver)));
  EXPECT_FALSE(p.is_active());
  EXPECT_FALSE(focus->running);
  EXPECT_EQ(focus->starts, 1);
  EXPECT_EQ(p.send_trigger_node_event("i", "f").error(), "Failed to send trigger node event: channel closed");
}

// Injection commands only enqueue events, and their effects show later from the loop. A node found
// only in the inactive instance b is refused at once. An unknown instance id for
// trigger_graph_node_in_instance still succeeds, and the loop only logs it.
TEST_F(GraphTest, InjectionCommandsQueueEventsForTheLoop) {
  LogCapture logs;
  start(Json::array({instance("a", true, Json::array({node("n", "test-stop"), node("n", "test-stop")})),
                     instance("b", false, Json::array({node("n", "test-stop"), node("only", "test-stop")})),
                     instance("c", true, Json::array({node("n", "test-stop")}))}));
  ASSERT_TRUE(call("trigger_graph_node", {{"nodeId", "n"}}));
  ASSERT_TRUE(eventually([&] { return rec->count("n") == 2; }));
  EXPECT_EQ(call("trigger_graph_node", {{"nodeId", "only"}}).error(), "Node 'only' not found in any active instance");
  ASSERT_TRUE(call("trigger_graph_node_in_instance", {{"instanceId", "zz"}, {"nodeId", "n"}}));
  EXPECT_TRUE(eventually([&] { return logs.contains("[GraphProcessor] Instance zz not found for node execution"); }));

  // A null currentApp is accepted. An object without process_id is refused at argument parsing,
  // with the field named.
  ASSERT_TRUE(call("trigger_windows_focus_changed_in_graph", {{"currentApp", nullptr}}));
  auto bad = call("trigger_windows_focus_changed_in_graph",
                  {{"currentApp", {{"process_name", "a"}, {"window_title", "t"}}}});
  EXPECT_EQ(bad.error(),
            "invalid args `currentApp` for command `trigger_windows_focus_changed_in_graph`: missing field `process_id`");
  EXPECT_TRUE(call("trigger_mox_model_loaded_in_graph", {{"modelLoaded", false}, {"modelName", ""}, {"modelId", ""}}));

  auto p = processor();
  ASSERT_TRUE(call("deactivate_graph"));
  // After deactivate_graph the channel closes asynchronously, so this polls until a send fails and
  // then checks the error text.
  ASSERT_TRUE(eventually([&] { return !p->send_mox_hotkey_event("h"); }));
  EXPECT_EQ(p->send_mox_hotkey_event("h").error(), "Failed to send MOX hotkey event: channel closed");
}

// The page's graph sync through the bridge: node data whose keys look like some inner mark (a NUL-led
// name, "__proto__") is data like any other and comes back as sent; a key the data really gives twice
// is refused by its argument.
TEST_F(GraphTest, GraphSyncThroughTheBridgeTakesOddKeysAsData) {
  // Replies may come from another thread, so sink stores each one by its request id under mutex,
  // and call_by_bridge polls for its own id.
  Bridge bridge(app().registry, app().commands);
  std::mutex mutex;
  std::map<int, Json> replies;
  auto sink = [&](std::string text) {
    auto reply = Json::parse(text);
    int id = reply["id"].get<int>();
    std::lock_guard lk(mutex);
    replies[id] = std::move(reply);
  };
  auto call_by_bridge = [&](int id, const std::string& text) {
    bridge.handle_message(text, sink, kMainWindowLabel);
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lk(mutex);
      return replies.contains(id);
    }));
    std::lock_guard lk(mutex);
    return replies[id];
  };
  // Builds a full update_multi_instance_graph request whose one node carries data parsed from
  // text, so odd keys reach the bridge exactly as written.
  auto sync_text = [](int id, const std::string& data) {
    auto graph = Json{{"instances", {instance("i", false, Json::array({node("a", "x", Json::parse(data))}))}}};
    return Json{{"id", id}, {"cmd", "update_multi_instance_graph"}, {"args", {{"multiGraph", graph}}}}.dump();
  };
  ASSERT_TRUE(call("activate_graph"));

  // NUL-led keys and "__proto__" must go in and come back as ordinary data.
  const std::string odd = R"({"note":{"\u0000repeated":[]},"n":{"\u0000repeated":5},"__proto__":{"\u0000":{}}})";
  auto synced = call_by_bridge(1, sync_text(1, odd));
  EXPECT_EQ(synced["ok"], true) << synced;
  auto stored = call_by_bridge(2, R"({"id":2,"cmd":"get_multi_instance_graph"})");
  ASSERT_EQ(stored["ok"], true) << stored;
  EXPECT_EQ(stored["result"]["instances"][0]["nodes"][0]["data"], Json::parse(odd));

  auto text = sync_text(3, R"({"note":1})");
  // The key is duplicated in the text because a Json object cannot hold a repeated key. The 8 is
  // the length of "note":1.
  text.replace(text.find(R"("note":1)"), 8, R"("note":1,"note":2)");
  EXPECT_EQ(call_by_bridge(3, text)["error"],
            "invalid args `multiGraph` for command `update_multi_instance_graph`: duplicate field `note`");
  // The refused sync leaves the previous graph unchanged.
  EXPECT_EQ(graph_of(*this)["instances"][0]["nodes"][0]["data"], Json::parse(odd));
}
