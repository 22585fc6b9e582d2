#pragma once
// The OBS client slot of the state registry: registered empty by start-up and never filled or read.
// The OBS link keeps its one client in a process-wide slot of its own.
#include "shell/slot.h"

namespace kelvane::obs {

class OBSWebSocketClient;
using OBSWebSocketClientSlot = AsyncSlot<OBSWebSocketClient>;

}  // namespace kelvane::obs
