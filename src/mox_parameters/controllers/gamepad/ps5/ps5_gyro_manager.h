#pragma once
// The DualSense tilt reader. Start-up registers the idle reader that `create()` returns as
// `sync::Mutex<PS5GyroManager>`; it opens no device until monitoring starts. A start opens the
// controller and hands it to a reader thread; a stop clears the flag and waits for that thread.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "common/polling_thread.h"
#include "common/record.h"
#include "common/result.h"
#include "common/sync.h"
#include "mox_parameters/controllers/gamepad/ps5/dualsense_report.h"
#include "platform/hid/hid_device.h"
#include "shell/app_handle.h"

namespace kelvane::gamepad {

struct PS5GyroData {
  float forward_backward = 0;
  float left_right = 0;
  bool connected = false;
  static constexpr auto kelvane_record() {
    return rec::record("PS5GyroData", rec::field("forward_backward", &PS5GyroData::forward_backward),
                       rec::field("left_right", &PS5GyroData::left_right),
                       rec::field("connected", &PS5GyroData::connected));
  }
};

inline constexpr auto kGyroReadTimeout = std::chrono::milliseconds(100);
inline constexpr auto kGyroCyclePause = std::chrono::milliseconds(16);
inline constexpr std::uint32_t kGyroMaxReadFailures = 50;
// A cycle reads at most this many pending reports: the kernel keeps no more for one reader.
inline constexpr int kGyroMaxDrain = 64;

// Where a start gets its controller and its thread. Optional state: the program leaves it out and
// uses hidapi and a plain thread; tests register scripted ones.
struct PS5GyroBackends {
  using ThreadBody = std::move_only_function<void(std::stop_token)>;
  std::shared_ptr<platform::hid::HidLibrary> hid;
  std::function<std::jthread(ThreadBody)> start_thread;
};
PS5GyroBackends ps5_gyro_backends_of(AppHandle& app);

// The running flag and the generation of the start that raised it, in one word: a reader that gives
// up lowers the flag only while it is still its own.
class GyroRunFlag {
 public:
  // A new generation, running; its number.
  std::uint64_t raise();
  void lower();
  // False when another start has raised it since.
  bool lower_if_own(std::uint64_t generation);
  bool raised() const { return (word_.load() & 1) != 0; }
  bool held_by(std::uint64_t generation) const { return word_.load() == (generation << 1 | 1); }

 private:
  std::atomic<std::uint64_t> word_{0};
};

template <class T>
class GyroCell {
 public:
  explicit GyroCell(T value = {}) : value_(value) {}
  T get() const {
    std::lock_guard lk(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lk(mutex_);
    value_ = value;
  }
  template <class F>
  void update(F fn) {
    std::lock_guard lk(mutex_);
    fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// Shared by the manager and its reader; each cell has its own lock and no two are held together.
struct GyroCells {
  GyroCell<PS5GyroData> data;
  GyroCell<TiltPair> smoothed;
  GyroCell<TiltPair> calibration_offset{kDefaultCalibrationOffset};
  GyroRunFlag running;
};

// One reader thread's work, a cycle at a time: the pending reports drained (the newest usable one
// kept), or one report awaited when none was pending, then published.
class GyroReader {
 public:
  GyroReader(Emitter& app, std::shared_ptr<GyroCells> cells, std::uint64_t generation,
             std::unique_ptr<platform::hid::HidDevice> device);

  // One cycle without its pause; false when the reader has to end.
  bool run_cycle();
  // The final reading and its event; closes the device. A reader that gave up also lowers the flag
  // of its own start, so that the next start opens the controller again.
  void finish();
  bool gave_up() const { return gave_up_; }

 private:
  enum class ReadOutcome { Nothing, Bytes, Failed };
  ReadOutcome read_report(std::chrono::milliseconds timeout, std::optional<TiltPair>& newest);
  void publish(TiltPair raw);

  Emitter* app_;
  std::shared_ptr<GyroCells> cells_;
  std::uint64_t generation_;
  std::unique_ptr<platform::hid::HidDevice> device_;
  std::uint32_t failures_ = 0;
  bool gave_up_ = false;
  std::array<std::uint8_t, kDualSenseReportSize> buffer_{};
};

class PS5GyroManager {
 public:
  // An idle reader: tilt zero, not connected, calibration at its default offsets, not running.
  static PS5GyroManager create() { return PS5GyroManager{}; }
  PS5GyroManager() = default;
  PS5GyroManager(PS5GyroManager&&) = default;
  PS5GyroManager& operator=(PS5GyroManager&&) = delete;
  ~PS5GyroManager();

  Result<void> start_monitoring(AppHandle& app);
  void stop_monitoring();
  bool is_monitoring() const { return cells_->running.raised(); }
  PS5GyroData get_data() const { return cells_->data.get(); }
  // The amounts by which the offsets moved: the negated current reading.
  Result<TiltPair> calibrate();
  void reset_calibration() { cells_->calibration_offset.set(kDefaultCalibrationOffset); }
  TiltPair get_calibration() const { return cells_->calibration_offset.get(); }

 private:
  std::shared_ptr<GyroCells> cells_ = std::make_shared<GyroCells>();
  PollingThread reader_handle_;
};

using SharedPS5GyroManager = sync::Mutex<PS5GyroManager>;

}  // namespace kelvane::gamepad
