#pragma once
// SIGINT and SIGTERM end the program through its main loop, whichever thread they reach. They are
// blocked before any thread starts, so every later thread inherits the mask and the main loop takes
// them from a signalfd; a thread that unblocks them again (the web engine starts such threads) meets a
// handler that forwards them to the same main-loop source instead of the default action.
#include <functional>

namespace kelvane {

// First thing in the process, before any thread exists.
void block_termination_signals();

// Calls `on_signal` once, on the thread that runs the default main context, when SIGINT or SIGTERM
// arrives. Called once.
void watch_termination(std::function<void()> on_signal);

}  // namespace kelvane
