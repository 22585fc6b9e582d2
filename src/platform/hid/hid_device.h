#pragma once
// What the DualSense reader needs of a USB HID library: initialise it, open the first device of a
// vendor and product, read one input report with a time-out. A device closes when it is destroyed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/result.h"

namespace kelvane::platform::hid {

class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // The number of bytes read into `buffer`, 0 when no report arrived within `timeout` (0 ms: only a
  // report already pending), or the failure text.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) = 0;
};

class HidLibrary {
 public:
  virtual ~HidLibrary() = default;
  // Once per process; later calls answer the first one's success at once.
  virtual Result<void> init() = 0;
  // The first device that matches; the failure text when there is none or it cannot be opened.
  virtual Result<std::unique_ptr<HidDevice>> open(std::uint16_t vendor_id, std::uint16_t product_id) = 0;
};

// hidapi over hidraw, shared by the whole process.
std::shared_ptr<HidLibrary> system_hid_library();

}  // namespace kelvane::platform::hid
