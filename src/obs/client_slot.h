#pragma once
// The process-wide OBS client slot: empty until the first connect command, then holding the one
// client until the process ends.
#include <optional>

#include "common/rwlock.h"
#include "common/runtime.h"
#include "obs/client.h"

namespace kelvane::obs {

// The asynchronous read-write lock over the optional client.
class OBSClientSlot : public rt::AsyncRwLock<std::optional<OBSWebSocketClient>> {};

// Created empty on first use.
OBSClientSlot& OBS_CLIENT();

// Puts a new client into an empty slot; a client already there stays.
rt::Task<Result<void>> initialize_obs_client();

// Tests only: closes any connection and empties the slot, as at process start.
rt::Task<void> reset_obs_client_for_test();

}  // namespace kelvane::obs
