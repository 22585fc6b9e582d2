/*
 * Returns the open function of a registered `KeyboardPollerSource`, or otherwise one that opens an
 * X11 key-state poller.
 */
#include "graph_keyboard/poller_source.h"

#include "platform/keyboard/x11_key_state_poller.h"

namespace kelvane::graph {

platform::PollerFactory poller_factory_of(AppHandle& app) {
  if (app.states().has<KeyboardPollerSource>()) return app.states().get<KeyboardPollerSource>().open_poller;
  return [] { return platform::open_x11_key_state_poller(); };
}

}  // namespace kelvane::graph
