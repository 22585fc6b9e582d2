#include <fmt/format.h>
#include <hidapi.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

#include "platform/hid/hid_device.h"

namespace kelvane::platform::hid {
namespace {

// hidapi's messages are wide strings (UTF-32 here).
std::string utf8_of(const wchar_t* wide) {
  std::string out;
  for (; *wide; ++wide) {
    auto c = static_cast<char32_t>(*wide);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// `device` null: the library's last failure outside any device (opening).
std::string failure_text(hid_device* device) {
  const wchar_t* message = hid_error(device);
  if (!message) return "hidapi error: (could not get error message)";
  return fmt::format("hidapi error: {}", utf8_of(message));
}

struct CloseDevice {
  void operator()(hid_device* d) const { hid_close(d); }
};

class HidapiDevice : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* device) : device_(device) {}

  Result<std::size_t> read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
    auto ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX));
    int n = hid_read_timeout(device_.get(), buffer.data(), buffer.size(), ms);
    if (n < 0) return fail(failure_text(device_.get()));
    return static_cast<std::size_t>(n);
  }

 private:
  std::unique_ptr<hid_device, CloseDevice> device_;
};

class HidapiLibrary : public HidLibrary {
 public:
  Result<void> init() override {
    std::lock_guard lk(mutex_);
    if (initialised_) return {};
    if (hid_init() != 0) return fail("Failed to initialize hidapi");
    initialised_ = true;
    return {};
  }

  Result<std::unique_ptr<HidDevice>> open(std::uint16_t vendor_id, std::uint16_t product_id) override {
    // hidapi keeps the failure of an open in one global text: one open at a time.
    std::lock_guard lk(mutex_);
    hid_device* device = hid_open(vendor_id, product_id, nullptr);
    if (!device) return fail(failure_text(nullptr));
    return std::unique_ptr<HidDevice>(std::make_unique<HidapiDevice>(device));
  }

 private:
  std::mutex mutex_;
  bool initialised_ = false;
};

}  // namespace

std::shared_ptr<HidLibrary> system_hid_library() {
  static auto library = std::make_shared<HidapiLibrary>();
  return library;
}

}  // namespace kelvane::platform::hid
