#pragma once
// The DualSense tilt reader. Start-up registers the idle reader that `create()` returns as
// `sync::Mutex<PS5GyroManager>`; it opens no device until monitoring starts.
#include <atomic>
#include <memory>

#include "common/sync.h"

namespace kelvane::gamepad {

struct GyroData {
  double pitch = 0;
  double roll = 0;
  double yaw = 0;
  bool connected = false;
};

struct GyroCalibration {
  double pitch_offset = 0;
  double roll_offset = 0;
  double yaw_offset = 0;
  bool calibrated = false;
};

class PS5GyroManager {
 public:
  // An idle reader: tilt zero, not connected, calibration at its initial values, not running.
  static PS5GyroManager create() { return PS5GyroManager{}; }

  GyroData data;
  GyroCalibration calibration;
  // Shared with the reader thread, which ends after its cycle once the flag is cleared.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

using SharedPS5GyroManager = sync::Mutex<PS5GyroManager>;

}  // namespace kelvane::gamepad
