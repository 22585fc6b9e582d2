#pragma once
// A slot: an optional object behind a lock, registered empty at start-up and filled later by a
// command, a task or the setup hook. The object is held by shared pointer so that a task can keep it
// while the slot is emptied, and so that the slot can name a type its owner defines elsewhere.
#include <memory>
#include <optional>

#include "common/rwlock.h"
#include "common/sync.h"

namespace kelvane {

template <class T>
using Slot = sync::Mutex<std::optional<std::shared_ptr<T>>>;

// For the few slots that a task holds across an await.
template <class T>
using AsyncSlot = rt::AsyncRwLock<std::optional<std::shared_ptr<T>>>;

}  // namespace kelvane
