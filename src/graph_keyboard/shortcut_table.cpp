#include "graph_keyboard/shortcut_table.h"

#include <algorithm>

#include "graph_keyboard/key_combo.h"

namespace kelvane::graph {

std::string ShortcutTable::bind(std::string_view shortcut, GraphShortcut binding) {
  auto combo = canonical_combo(shortcut);
  auto& list = by_combo_[combo];
  auto same = std::find_if(list.begin(), list.end(), [&](const GraphShortcut& b) {
    return b.node_id == binding.node_id && b.instance_id == binding.instance_id;
  });
  if (same != list.end())
    *same = std::move(binding);
  else
    list.push_back(std::move(binding));
  return combo;
}

std::vector<std::string> ShortcutTable::unbind(std::string_view node_id, std::string_view instance_id) {
  std::vector<std::string> removed;
  for (auto it = by_combo_.begin(); it != by_combo_.end();) {
    auto& list = it->second;
    auto n = std::erase_if(list, [&](const GraphShortcut& b) {
      return b.node_id == node_id && b.instance_id == instance_id;
    });
    if (n > 0) removed.push_back(it->first);
    it = list.empty() ? by_combo_.erase(it) : std::next(it);
  }
  return removed;
}

std::size_t ShortcutTable::clear() {
  std::size_t n = 0;
  for (const auto& [combo, list] : by_combo_) n += list.size();
  by_combo_.clear();
  return n;
}

std::vector<GraphShortcut> ShortcutTable::find(const std::string& combo) const {
  auto it = by_combo_.find(combo);
  if (it == by_combo_.end()) return {};
  return it->second;
}

}  // namespace kelvane::graph
