#pragma once
// The window door's way to its page: texts from any thread, handed over on a GLib main loop.
#include <glib.h>

#include <functional>
#include <string>

#include "common/net.h"
#include "shell/bridge.h"

namespace kelvane {

inline constexpr const char* kWindowDropLine =
    "[Shell] The window's page is not taking its bridge messages; messages to it are dropped";

// A sink that queues each text on `context`'s loop (null: the default one) and returns at once; the
// loop hands it to `deliver`. What waits for the loop is bounded as the loopback door bounds its socket:
// while the bound is full further texts are dropped, and each spell of drops writes kWindowDropLine once.
// `deliver` must not throw.
Bridge::Sink main_loop_sink(GMainContext* context, std::function<void(const std::string&)> deliver,
                            net::OutgoingLimits limits = {});

}  // namespace kelvane
