#include "mox_parameters/controllers/gamepad/ps5/ps5_gyro_manager.h"

namespace kelvane::gamepad {

PS5GyroManager PS5GyroManager::create() { return PS5GyroManager{}; }

}  // namespace kelvane::gamepad
