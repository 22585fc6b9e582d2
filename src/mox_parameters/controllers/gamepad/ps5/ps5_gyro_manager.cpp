#include "mox_parameters/controllers/gamepad/ps5/ps5_gyro_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <span>

#include "common/emit.h"
#include "common/log.h"
#include "common/polling_thread.h"

namespace kelvane::gamepad {
namespace {

constexpr std::string_view kGyroEvent = "ps5-gyro-data";

void run_gyro_reader(std::stop_token stop, GyroReader& reader) {
  log::out("✅ PS5 DualSense gyro monitoring started (USB)");
  while (reader.run_cycle()) {
    // A stop cuts the pause short and ends the loop.
    if (!pause_for(stop, kGyroCyclePause)) break;
  }
  reader.finish();
}

}  // namespace

PS5GyroBackends ps5_gyro_backends_of(AppHandle& app) {
  if (app.states().has<PS5GyroBackends>()) return app.states().get<PS5GyroBackends>();
  return {platform::hid::system_hid_library(), [](PS5GyroBackends::ThreadBody body) { return std::jthread(std::move(body)); }};
}

std::uint64_t GyroRunFlag::raise() {
  std::uint64_t word = word_.load();
  std::uint64_t next = 0;
  do {
    next = ((word >> 1) + 1) << 1 | 1;
  } while (!word_.compare_exchange_weak(word, next));
  return next >> 1;
}

void GyroRunFlag::lower() { word_.fetch_and(~std::uint64_t{1}); }

bool GyroRunFlag::lower_if_own(std::uint64_t generation) {
  std::uint64_t expected = generation << 1 | 1;
  return word_.compare_exchange_strong(expected, generation << 1);
}

GyroReader::GyroReader(Emitter& app, std::shared_ptr<GyroCells> cells, std::uint64_t generation,
                       std::unique_ptr<platform::hid::HidDevice> device)
    : app_(&app), cells_(std::move(cells)), generation_(generation), device_(std::move(device)) {}

GyroReader::ReadOutcome GyroReader::read_report(std::chrono::milliseconds timeout, std::optional<TiltPair>& newest) {
  buffer_.fill(0);
  auto n = device_->read(buffer_, timeout);
  if (!n) {
    ++failures_;
    log::err("Failed to read from PS5 controller: {} (failure {}/{})", n.error(), failures_, kGyroMaxReadFailures);
    return ReadOutcome::Failed;
  }
  if (*n == 0) return ReadOutcome::Nothing;
  failures_ = 0;
  // A report that gives no finite tilt never reaches the smoothing state.
  if (auto tilt = raw_tilt(std::span<const std::uint8_t>(buffer_).first(std::min(*n, buffer_.size())))) newest = tilt;
  return ReadOutcome::Bytes;
}

bool GyroReader::run_cycle() {
  if (!cells_->running.held_by(generation_)) return false;
  std::optional<TiltPair> newest;
  // Reports that queued up during the pause are drained, so the reading is never behind; the wait
  // for a new one happens only when none was pending.
  auto last = read_report(std::chrono::milliseconds(0), newest);
  if (last == ReadOutcome::Nothing)
    last = read_report(kGyroReadTimeout, newest);
  else
    for (int drained = 1; last == ReadOutcome::Bytes && drained < kGyroMaxDrain; ++drained)
      last = read_report(std::chrono::milliseconds(0), newest);
  if (last == ReadOutcome::Failed && failures_ >= kGyroMaxReadFailures) {
    log::err("Too many consecutive failures, assuming controller disconnected");
    gave_up_ = true;
    return false;
  }
  if (newest) publish(*newest);
  return true;
}

void GyroReader::publish(TiltPair raw) {
  TiltPair offset = cells_->calibration_offset.get();
  TiltPair next = smoothed_tilt(raw, offset, cells_->smoothed.get());
  cells_->smoothed.set(next);
  cells_->data.set({next.first, next.second, true});
  if (auto sent = emit(*app_, kGyroEvent, cells_->data.get()); !sent) log::err("Failed to emit gyro data: {}", sent.error());
}

void GyroReader::finish() {
  cells_->data.set({});
  if (auto sent = emit(*app_, kGyroEvent, cells_->data.get()); !sent)
    log::err("Failed to emit final gyro data: {}", sent.error());
  log::out("🔴 PS5 DualSense gyro monitoring stopped");
  device_.reset();
  // Last, so that a start that sees the flag down finds this reader's device closed and its final
  // reading written.
  if (gave_up_) cells_->running.lower_if_own(generation_);
}

PS5GyroManager::~PS5GyroManager() {
  if (cells_) stop_monitoring();
}

Result<void> PS5GyroManager::start_monitoring(AppHandle& app) {
  if (cells_->running.raised()) return {};
  auto backends = ps5_gyro_backends_of(app);
  if (auto ready = backends.hid->init(); !ready) return fail(fmt::format("Failed to initialize HID API: {}", ready.error()));
  auto device = backends.hid->open(kDualSenseVendorId, kDualSenseProductId);
  if (!device) {
    // hidapi's own texts end with a full stop; the sentence after it brings its own.
    std::string_view why = device.error();
    if (why.ends_with('.')) why.remove_suffix(1);
    return fail(fmt::format("Failed to open PS5 DualSense controller: {}. Make sure it's connected via USB.", why));
  }
  log::out("✅ PS5 DualSense found via USB");
  // A reader that gave up has lowered the flag at its very end: waiting for it is brief.
  reader_handle_.join();
  std::uint64_t generation = cells_->running.raise();
  cells_->smoothed.set({});
  cells_->data.update([](PS5GyroData& d) { d.connected = true; });
  if (auto sent = emit(app, kGyroEvent, cells_->data.get()); !sent)
    log::err("Failed to emit initial gyro data: {}", sent.error());
  try {
    auto body = [reader = GyroReader(app, cells_, generation, std::move(*device))](std::stop_token stop) mutable {
      run_gyro_reader(stop, reader);
    };
    reader_handle_ = PollingThread(backends.start_thread(std::move(body)));
  } catch (const std::exception& e) {
    // The reader that never ran took the device with it: it is closed by now.
    cells_->running.lower();
    cells_->data.set({});
    return fail(fmt::format("Failed to start PS5 reader thread: {}", e.what()));
  }
  return {};
}

void PS5GyroManager::stop_monitoring() {
  if (!cells_->running.raised()) {
    // A reader that gave up is past its loop; only its thread is left to collect.
    reader_handle_.join();
    return;
  }
  cells_->running.lower();
  reader_handle_.join();
  cells_->data.set({});
  cells_->smoothed.set({});
}

Result<TiltPair> PS5GyroManager::calibrate() {
  if (!cells_->running.raised()) return fail("Cannot calibrate: monitoring is not active");
  PS5GyroData reading = get_data();
  if (!reading.connected) return fail("Cannot calibrate: controller not connected");
  cells_->calibration_offset.update([&](TiltPair& o) {
    o.first -= reading.forward_backward;
    o.second -= reading.left_right;
  });
  return TiltPair{-reading.forward_backward, -reading.left_right};
}

}  // namespace kelvane::gamepad
