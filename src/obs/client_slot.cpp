#include "obs/client_slot.h"

#include "common/log.h"

namespace kelvane::obs {

OBSClientSlot& OBS_CLIENT() {
  static OBSClientSlot slot;
  return slot;
}

rt::Task<OBSClientSnapshot> snapshot_obs_client() {
  auto guard = co_await OBS_CLIENT().read();
  co_return OBSClientSnapshot(*guard);
}

rt::Task<Result<void>> initialize_obs_client() {
  auto guard = co_await OBS_CLIENT().write();
  if (!guard->has_value()) {
    guard->emplace();
    log::out("[OBS] Client initialized");
  }
  co_return Result<void>{};
}

rt::Task<void> reset_obs_client_for_test() {
  auto guard = co_await OBS_CLIENT().write();
  // Snapshots of requests still under way share the connection: it ends here all the same.
  if (guard->has_value() && (*guard)->connection) (*guard)->connection->close();
  guard->reset();
}

}  // namespace kelvane::obs
