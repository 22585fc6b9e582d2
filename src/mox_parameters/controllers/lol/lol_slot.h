#pragma once
// The slot of the League of Legends manager: an asynchronous read-write lock over an optional
// manager, registered empty by start-up as `LoLManagerSlot`; the League commands fill and empty it.
#include "shell/slot.h"

namespace kelvane::lol {

class LoLManager;
using LoLManagerSlot = AsyncSlot<LoLManager>;

}  // namespace kelvane::lol
