#pragma once
// The engine with the built-in kinds beside the test kinds: one trigger node "t" joined to "after", and a
// "probe" node whose run shows that every earlier event has been handled to its end.
#include <functional>

#include "graph_fixture.h"

namespace kelvane::graph::testing {

class TriggerKindsTest : public GraphTest {
 public:
  void SetUp() override {
    GraphTest::SetUp();
    auto& options = app().registry.get<ProcessorOptions>();
    options.register_kinds = [base = options.register_kinds](NodeRegistry& reg) {
      base(reg);
      register_node_kinds(reg);
    };
  }

  static Json one_trigger(const std::string& type, Json data) {
    return Json::array({instance("i", true,
                                 Json::array({node("t", type, std::move(data)), node("after", "test-stop"),
                                              node("probe", "test-stop")}),
                                 Json::array({edge("e1", "t", "after")}))});
  }
  // Replaces every instance (and so every node's data) while the processor keeps running.
  void replace(Json instances) {
    if (!processor()) return start(std::move(instances));
    auto sent = call("update_multi_instance_graph", {{"multiGraph", {{"instances", std::move(instances)}}}});
    ASSERT_TRUE(sent) << sent.error();
  }
  // Waits until the loop has handled every event sent before.
  void flush() {
    auto before = rec->count("probe");
    ASSERT_TRUE(trigger("i", "probe"));
    ASSERT_TRUE(kelvane::testing::eventually([&] { return rec->count("probe") == before + 1; }));
  }
  Json data_of(const std::string& instance_id, const std::string& node_id) {
    auto g = processor()->instances()->lock();
    if (!g) return nullptr;
    for (const auto& inst : **g)
      if (inst.id == instance_id)
        for (const auto& n : inst.nodes)
          if (n.id == node_id) return n.data;
    return nullptr;
  }
  std::size_t node_events(const std::string& node_id) {
    std::size_t n = 0;
    for (const auto& e : app().emitted("graph_node_triggered"))
      if (e.payload["nodeId"] == node_id) ++n;
    return n;
  }
  // Every key of `subset` with its value in `whole`.
  static ::testing::AssertionResult holds(const Json& whole, const Json& subset) {
    for (const auto& [k, v] : subset.items()) {
      if (!whole.contains(k)) return ::testing::AssertionFailure() << "missing " << k << " in " << whole.dump();
      if (whole[k] != v)
        return ::testing::AssertionFailure() << k << " is " << whole[k].dump() << ", expected " << v.dump();
    }
    return ::testing::AssertionSuccess();
  }

  // One event against one node configuration.
  struct Case {
    const char* what;
    std::string type;
    Json data;                                              // the node's configuration and earlier values
    std::function<Result<void>(const GraphProcessor&)> send;
    std::string event;                                      // the notification, empty for none
    Json payload;                                           // its keys after instanceId and nodeId
    Json written;                                           // keys of the node's data afterwards
    std::size_t node_events;                                // graph_node_triggered for "t"
    bool follows;                                           // whether the edge to "after" was taken
  };

  void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      replace(one_trigger(c.type, c.data));
      app().clear_emitted();
      ASSERT_TRUE(c.send(*processor()));
      flush();
      if (!c.event.empty()) {
        auto sent = app().emitted(c.event);
        ASSERT_EQ(sent.size(), 1u);
        Json expected = c.payload;
        expected["instanceId"] = "i";
        expected["nodeId"] = "t";
        EXPECT_EQ(sent[0].payload, expected);
      }
      EXPECT_TRUE(holds(data_of("i", "t"), c.written));
      EXPECT_EQ(node_events("t"), c.node_events);
      EXPECT_EQ(edges_seen(), c.follows ? std::vector<std::string>{"e1"} : std::vector<std::string>{});
    }
  }
};

}  // namespace kelvane::graph::testing
