#pragma once
// Which keyboard a new graph keyboard manager listens to. Optional state: the program leaves it out
// and listens to the X server that DISPLAY names; tests register a scripted keyboard here.
#include "platform/keyboard/key_state_poller.h"
#include "shell/app_handle.h"

namespace kelvane::graph {

struct KeyboardPollerSource {
  platform::PollerFactory open_poller;
};

// The registered source's factory, else the X11 poller of DISPLAY.
platform::PollerFactory poller_factory_of(AppHandle& app);

}  // namespace kelvane::graph
