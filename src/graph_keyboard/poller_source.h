#pragma once
// Which keyboard a new graph keyboard manager listens to: the scripted one a test registered as
// `KeyboardPollerSource`, else the X server that DISPLAY names.
#include "platform/keyboard/key_state_poller.h"
#include "shell/app_handle.h"

namespace kelvane::graph {

using KeyboardPollerSource = platform::KeyboardPollerSource;

inline platform::PollerFactory poller_factory_of(AppHandle& app) { return platform::poller_factory_of(app.states()); }

}  // namespace kelvane::graph
