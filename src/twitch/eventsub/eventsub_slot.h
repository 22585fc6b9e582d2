#pragma once
// The slot of the EventSub session manager: registered empty by start-up as
// `TwitchEventSubManagerSlot` and injected into the EventSub commands as `eventsubState`.
#include "shell/slot.h"

namespace kelvane::twitch {

class TwitchEventSubManager;
using TwitchEventSubManagerSlot = Slot<TwitchEventSubManager>;

}  // namespace kelvane::twitch
