#pragma once
// The bindings of graph shortcuts: one canonical combination may start several nodes, each binding
// known by its (instance id, node id).
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::graph {

struct GraphShortcut {
  std::string node_id;
  std::string instance_id;
  bool is_continuous = false;
};

class ShortcutTable {
 public:
  // Binds the node to the combination; a binding of the same node and instance is replaced.
  // Answers the canonical combination the binding is kept under.
  std::string bind(std::string_view shortcut, GraphShortcut binding);
  // Removes every binding of this node in this instance; answers the combinations it was bound to.
  std::vector<std::string> unbind(std::string_view node_id, std::string_view instance_id);
  // Removes every binding; answers how many there were.
  std::size_t clear();

  // The bindings of a combination as the listener builds it; empty for none.
  std::vector<GraphShortcut> find(const std::string& combo) const;
  bool empty() const { return by_combo_.empty(); }

 private:
  std::map<std::string, std::vector<GraphShortcut>, std::less<>> by_combo_;
};

}  // namespace kelvane::graph
