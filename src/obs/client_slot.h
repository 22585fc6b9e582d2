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

// What a request works on: a copy of the slot taken under its read lock, which is given back at once.
// It shares the live connection, so no lock is held while OBS answers: a disconnect or a new connect
// closes that connection, which ends the request with "connection closed" instead of waiting for it.
// Read like a read guard: `(*snapshot)->has_value()`, `**snapshot`.
class OBSClientSnapshot {
 public:
  explicit OBSClientSnapshot(std::optional<OBSWebSocketClient> client) : client_(std::move(client)) {}
  const std::optional<OBSWebSocketClient>& operator*() const { return client_; }
  const std::optional<OBSWebSocketClient>* operator->() const { return &client_; }

 private:
  std::optional<OBSWebSocketClient> client_;
};

rt::Task<OBSClientSnapshot> snapshot_obs_client();

// Puts a new client into an empty slot; a client already there stays.
rt::Task<Result<void>> initialize_obs_client();

// Tests only: closes any connection and empties the slot, as at process start.
rt::Task<void> reset_obs_client_for_test();

}  // namespace kelvane::obs
