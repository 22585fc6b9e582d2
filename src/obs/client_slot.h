#pragma once
// The process-wide OBS client slot: empty until the first connect command, then holding the one
// client until the process ends.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/rwlock.h"
#include "common/runtime.h"
#include "obs/client.h"

namespace kelvane::obs {

// The asynchronous read-write lock over the optional client.
class OBSClientSlot : public rt::AsyncRwLock<std::optional<OBSWebSocketClient>> {};

// Created empty on first use.
OBSClientSlot& OBS_CLIENT();

// What a request works on: a copy of the client taken under the slot's read lock, which is given back
// at once; empty before the first connect command. The copy shares the live connection, so no lock is
// held while OBS answers: a disconnect or a new connect closes that connection, which ends the request
// with "connection closed" instead of waiting for it.
rt::Task<std::optional<OBSWebSocketClient>> snapshot_obs_client();

// Puts a new client into an empty slot; a client already there stays.
rt::Task<Result<void>> initialize_obs_client();

struct ConnectOutcome {
  std::expected<void, OBSClientError> result;
  OBSConnectionStatus status;  // after the attempt
};

// Creates the client on the first connect (initialize_obs_client), then connects it for `app` with the
// command's options. Connects run one after the other, each with its own attempt. The slot's write lock
// is taken only for the steps that change the client, never while OBS answers, so requests, status
// queries and disconnects go on meanwhile; a disconnect ends at once the attempt under way and every
// connect still waiting for its turn. Nothing when the slot is empty.
rt::Task<std::optional<ConnectOutcome>> connect_obs_client(AppHandle& app, OBSOptions options, std::string host,
                                                           std::uint16_t port, std::optional<std::string> password);

// The status after the disconnect; nothing when the slot is empty.
rt::Task<std::optional<OBSConnectionStatus>> disconnect_obs_client();

// Tests only: closes any connection and empties the slot, as at process start.
rt::Task<void> reset_obs_client_for_test();

}  // namespace kelvane::obs
