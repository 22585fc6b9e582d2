#pragma once
// The slot of the League of Legends manager: an asynchronous read-write lock over an optional
// manager, registered empty by start-up as `LoLManagerSlot`; a start of the League polling fills it, and it is never emptied again.
#include "shell/slot.h"

namespace kelvane::lol {

class LoLManager;
using LoLManagerSlot = AsyncSlot<LoLManager>;

}  // namespace kelvane::lol
