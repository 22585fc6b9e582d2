/*
 * Turns successive snapshots of pressed keys into shortcut sends. A change in the counted keys is
 * acted on only after the change gate has passed since the last one. New presses fire the bindings
 * of the current combination. Releases end held continuous combinations, and held continuous
 * combinations repeat once `kRepeatInterval` has passed. The held map is shared with the manager,
 * which reads it through `waiting_for_keys`.
 */
#include "graph_keyboard/shortcut_listener.h"

#include <algorithm>
#include <vector>

#include "common/log.h"
#include "graph_keyboard/key_combo.h"

namespace kelvane::graph {
namespace {

bool contains(const platform::KeyList& list, std::uint8_t key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

// True when some key in `from` is absent from `in`. Presses call it to detect an added key, and
// releases call it to detect a dropped one.
bool any_missing_from(const platform::KeyList& from, const platform::KeyList& in) {
  return std::any_of(from.begin(), from.end(), [&](std::uint8_t k) { return !contains(in, k); });
}

// Repeats send only to continuous bindings, even when a one-shot binding shares the combination.
std::vector<GraphShortcut> continuous_only(std::vector<GraphShortcut> bindings) {
  std::erase_if(bindings, [](const GraphShortcut& b) { return !b.is_continuous; });
  return bindings;
}

}  // namespace

ShortcutListener::ShortcutListener(ListenerParts parts, Instant start) : parts_(std::move(parts)), last_change_(start) {}

void ShortcutListener::turn(const platform::KeyList& pressed, Instant now) {
  auto keys = combo_keys(pressed);
  // A change shorter than the gate is never handled: bounces and taps between two polls are dropped.
  if (keys != previous_ && now - last_change_ >= kChangeGate) {
    handle_presses(keys, now);
    handle_releases(keys);
    previous_ = keys;
    last_change_ = now;
  }
  // `settled_` is false while a change waits out the gate, which keeps the loop polling instead of
  // sleeping until the next key.
  settled_ = keys == previous_;
  fire_held(keys, now);
}

bool ShortcutListener::waiting_for_keys() const {
  if (!settled_) return false;
  auto continuous = parts_.continuous->lock();
  return continuous && (*continuous)->empty();
}

void ShortcutListener::handle_presses(const platform::KeyList& keys, Instant now) {
  // This fires only when a key was added. Releasing one key of three does not fire the remaining
  // combination.
  if (!any_missing_from(keys, previous_)) return;
  auto combo = keys_to_combo(keys);
  std::vector<GraphShortcut> bindings;
  {
    auto table = parts_.shortcuts->lock();
    if (!table) return;
    bindings = (*table)->find(combo);
  }
  // Sent outside the table lock: a registration never waits on the processor slot.
  bool held = false;
  for (const auto& b : bindings) {
    log::out("Shortcut triggered: {} (continuous: {})", combo, b.is_continuous);
    auto sent = parts_.target->send_keyboard_shortcut(b.node_id, b.instance_id);
    if (!sent) {
      log::err("[GraphKeyboardManager] Failed to trigger node: {}", sent.error());
      continue;
    }
    // Only a `Sent` result for a continuous binding starts repeating. A `NotSent` result (no
    // processor) or a failed send does not.
    if (*sent == SendOutcome::Sent && b.is_continuous) held = true;
  }
  if (!held) return;
  auto continuous = parts_.continuous->lock();
  if (!continuous) return;
  (**continuous)[combo] = now;
}

// Any release drops every held combination except the one equal to the keys still pressed. For
// example, releasing A from held "Ctrl+A" leaves "Ctrl", so "Ctrl+A" is erased.
void ShortcutListener::handle_releases(const platform::KeyList& keys) {
  if (!any_missing_from(previous_, keys)) return;
  auto continuous = parts_.continuous->lock();
  if (!continuous) return;
  auto combo = keys_to_combo(keys);
  for (auto it = (*continuous)->begin(); it != (*continuous)->end();) {
    if (it->first == combo) {
      ++it;
      continue;
    }
    log::out("[GraphKeyboardManager] Stopped continuous trigger: {}", it->first);
    it = (*continuous)->erase(it);
  }
}

void ShortcutListener::fire_held(const platform::KeyList& keys, Instant now) {
  // The held map stays locked for the whole call, including the table lock and the sends, so the
  // lock order here is held map first, then table.
  auto continuous = parts_.continuous->lock();
  if (!continuous || (*continuous)->empty()) return;
  std::string combo;
  bool combo_built = false;
  std::vector<std::string> due;
  for (const auto& [held, last] : **continuous) {
    // The current combination is built only once some entry is due, and only entries equal to it
    // repeat.
    if (now - last < kRepeatInterval) continue;
    if (!combo_built) {
      combo = keys_to_combo(keys);
      combo_built = true;
    }
    if (held == combo) due.push_back(held);
  }
  if (due.empty()) return;
  std::vector<std::pair<std::string, std::vector<GraphShortcut>>> firing;
  {
    auto table = parts_.shortcuts->lock();
    if (!table) return;
    for (auto& held : due) firing.emplace_back(held, continuous_only((*table)->find(held)));
  }
  for (const auto& [held, bindings] : firing) {
    bool fired = false;
    for (const auto& b : bindings) {
      auto sent = parts_.target->send_keyboard_shortcut(b.node_id, b.instance_id);
      if (!sent) {
        log::err("[GraphKeyboardManager] Failed to trigger continuous node: {}", sent.error());
        continue;
      }
      if (*sent == SendOutcome::Sent) fired = true;
    }
    // A failed send keeps the old instant, so the next turn tries again.
    if (fired) (**continuous)[held] = now;
  }
}

}  // namespace kelvane::graph
