// The graph as the engine receives it: the "multiGraph" argument of update_multi_instance_graph (which
// the page's graph sync sends from the stored and the imported graphs) read as the command reads it,
// then what the engine takes from each node's data (labels, numbers, texts, the chat trigger's settings
// and its pattern match), and the graph written back as the page reads it.
#include <algorithm>
#include <string>

#include "../driver.h"
#include "../fuzz_app.h"
#include "graph/nodes/categories/node_values.h"
#include "graph/nodes/categories/triggers/twitch/chat.h"
#include "graph/instances.h"
#include "graph/records.h"
#include "shell/command_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  using namespace kelvane::graph;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = parse_json(text);
  if (!tree) {
    fuzz::note(tree.error().substr(0, 30));
    return 0;
  }
  fuzzing::FuzzApp app;
  Json args = Json::object();
  args["multiGraph"] = *tree;
  CommandContext ctx{"update_multi_instance_graph", args, app};
  auto graph = ctx.arg<MultiInstanceGraph>("multiGraph");
  if (!graph) {
    fuzz::note(graph.error().substr(0, 60));
    auto one = ctx.arg<GraphInstance>("multiGraph");  // update_single_instance's record
    if (!one) return 0;
    graph.emplace().instances.push_back(std::move(*one));
  }
  fuzz::note("graph");
  static const char* keys[] = {"label", "value", "threshold", "message", "pattern", "url", "path", "delay",
                               "count", "min", "max", "hotkey", "parameter", "sceneName", "keys"};
  kinds::ChatMessageView chat{.message = "Hello there !cmd", .user_name = "Someone", .user_id = "42", .bits = 100};
  for (auto& instance : graph->instances) {
    for (auto& node : instance.nodes) {
      (void)node.label();
      std::vector<std::string> names(std::begin(keys), std::end(keys));
      if (node.data.is_object())
        for (const auto& [k, v] : node.data.items()) names.push_back(k);
      for (const auto& k : names) {
        (void)node.get_u64(k);
        (void)node.get_string(k);
        if (auto n = kinds::data_number(node, k)) FUZZ_EXPECT(std::isfinite(*n), "a node number is not finite");
      }
      auto settings = kinds::ChatMatchSettings::from_node(node);
      if (settings.message_pattern) chat.message = *settings.message_pattern;
      (void)kinds::TwitchChatTriggerNode::matches_message(chat, settings);
      chat.message = "Hello there !cmd";
      (void)kinds::TwitchChatTriggerNode::matches_message(chat, settings);
      node.set_data_value("value", 1.5);
    }
  }
  // The engine's index of the graph agrees with a scan: the first node of each id, the edges of each
  // source in their order.
  const Instances index(graph->instances);
  for (const auto& instance : index) {
    FUZZ_EXPECT(index.find(instance.id) != nullptr, "an instance is not found by its id");
    for (const auto& node : instance.nodes) {
      const auto* first = index.node(instance, node.id);
      FUZZ_EXPECT(first && first->id == node.id, "a node is not found by its id");
      FUZZ_EXPECT(first == &*std::find_if(instance.nodes.begin(), instance.nodes.end(),
                                          [&](const auto& n) { return n.id == node.id; }),
                  "the index finds another node than the first of its id");
      std::vector<const GraphEdge*> scan;
      for (const auto& e : instance.edges)
        if (e.source == node.id) scan.push_back(&e);
      FUZZ_EXPECT(index.edges_from(instance, node.id) == scan, "the index's edges of a node differ from a scan");
    }
  }
  try {
    (void)rec::write(*graph).dump();
  } catch (const std::exception& e) {
    fuzz::fault(std::string("a graph that was read cannot be written: ") + e.what());
  }
  return 0;
}
