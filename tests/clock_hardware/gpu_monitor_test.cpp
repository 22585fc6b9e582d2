#include "platform/nvml/gpu_monitor.h"

#include <gtest/gtest.h>

#include "fakes/nvml/fake_nvml.h"

namespace kelvane::platform::nvml {
namespace {

using std::chrono::seconds;
using testing::FakeNvml;
using testing::FakeNvmlScript;
using testing::gpu_at;

const GpuMonitor::TimePoint t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

TEST(GpuMonitor, TheSonameIsAbsentHereSoNoGpuAndNoError) {
  GpuMonitor gpu;
  EXPECT_FALSE(gpu.nvml_available(t0));
  auto r = gpu.read(t0 + seconds(10));
  EXPECT_FALSE(r.available);
  EXPECT_FALSE(r.usage_percent || r.memory_total_bytes || r.memory_used_bytes || r.temperature_celsius);
}

TEST(GpuMonitor, ReadsTheFirstGpuWithOneInitialisationPerRun) {
  FakeNvml fake(KELVANE_FAKE_NVML);
  fake.set(gpu_at(55, 37));
  {
    GpuMonitor gpu(fake.path());
    ASSERT_TRUE(gpu.nvml_available(t0));
    for (int i = 0; i < 10; ++i) {
      auto r = gpu.read(t0 + std::chrono::milliseconds(100 * i));
      EXPECT_TRUE(r.available);
      EXPECT_EQ(r.usage_percent, 55u);
      EXPECT_EQ(r.memory_total_bytes, 8ull << 30);
      EXPECT_EQ(r.memory_used_bytes, 2ull << 30);
      EXPECT_EQ(r.temperature_celsius, 37u);
    }
    EXPECT_EQ(fake.calls().init, 1);
    EXPECT_EQ(fake.calls().open, 1);
  }
  // The run's end closes it.
  EXPECT_EQ(fake.calls().shutdown, 1);
  EXPECT_EQ(fake.calls().open, 0);
}

TEST(GpuMonitor, OneFailingQueryEmptiesOnlyItsOwnFields) {
  using R = Return;
  struct Case {
    const char* what;
    R utilization, memory, temperature;
    bool closes;  // the error means the driver is gone
  } cases[] = {
      {"temperature not supported", R::Success, R::Success, R::NotSupported, false},
      {"utilisation not supported", R::NotSupported, R::Success, R::Success, false},
      {"memory refused", R::Success, static_cast<R>(4), R::Success, false},  // no permission
      {"gpu lost during the memory query", R::Success, R::GpuIsLost, R::Success, true},
      {"driver unloaded", R::DriverNotLoaded, R::Success, R::Success, true},
  };
  for (const auto& c : cases) {
    FakeNvml fake(KELVANE_FAKE_NVML);
    auto script = gpu_at(55, 37);
    script.utilization = c.utilization;
    script.memory = c.memory;
    script.temperature_result = c.temperature;
    fake.set(script);
    GpuMonitor gpu(fake.path());
    auto r = gpu.read(t0);
    EXPECT_TRUE(r.available) << c.what;
    EXPECT_EQ(r.usage_percent.has_value(), c.utilization == R::Success) << c.what;
    EXPECT_EQ(r.memory_total_bytes.has_value(), c.memory == R::Success) << c.what;
    EXPECT_EQ(r.memory_used_bytes.has_value(), c.memory == R::Success) << c.what;
    EXPECT_EQ(r.temperature_celsius.has_value(), c.temperature == R::Success) << c.what;
    EXPECT_EQ(gpu.is_open(), !c.closes) << c.what;
    EXPECT_EQ(fake.calls().open, c.closes ? 0 : 1) << c.what;
  }
}

TEST(GpuMonitor, AbsentOrEmptyIsRetriedEveryFewSecondsAndNoticedWhenItComes) {
  struct Case {
    const char* what;
    FakeNvmlScript missing;
  } cases[] = {
      {"init fails", [] { FakeNvmlScript s; s.init = Return::DriverNotLoaded; return s; }()},
      {"no device", [] { FakeNvmlScript s; s.device_count = 0; return s; }()},
      {"count fails", [] { FakeNvmlScript s; s.count = Return::Unknown; return s; }()},
      {"no handle", [] { FakeNvmlScript s; s.handle = static_cast<Return>(2); return s; }()},
  };
  for (const auto& c : cases) {
    FakeNvml fake(KELVANE_FAKE_NVML);
    fake.set(c.missing);
    GpuMonitor gpu(fake.path());
    EXPECT_FALSE(gpu.read(t0).available) << c.what;
    EXPECT_FALSE(gpu.is_open()) << c.what;
    auto tried = fake.calls();
    // A driver installed now is seen at the next attempt, not before.
    fake.set(gpu_at(10, 40));
    EXPECT_FALSE(gpu.read(t0 + seconds(1)).available) << c.what;
    EXPECT_FALSE(gpu.read(t0 + GpuMonitor::kRetryAfter - std::chrono::milliseconds(1)).available) << c.what;
    EXPECT_EQ(fake.calls().init, tried.init) << c.what;
    auto r = gpu.read(t0 + GpuMonitor::kRetryAfter);
    EXPECT_TRUE(r.available) << c.what;
    EXPECT_EQ(r.temperature_celsius, 40u) << c.what;
    EXPECT_EQ(fake.calls().open, 1) << c.what;
  }
}

TEST(GpuMonitor, ADriverRemovedWhileOpenIsNoticedAndReopenedLater) {
  FakeNvml fake(KELVANE_FAKE_NVML);
  fake.set(gpu_at(20, 50));
  GpuMonitor gpu(fake.path());
  ASSERT_TRUE(gpu.read(t0).available);

  // A removed driver answers every query so; the device found at the start is not looked up again.
  auto gone = gpu_at(20, 50);
  gone.count = gone.handle = gone.utilization = gone.memory = gone.temperature_result = Return::DriverNotLoaded;
  fake.set(gone);
  auto lost = gpu.read(t0 + seconds(1));
  EXPECT_FALSE(lost.usage_percent || lost.memory_total_bytes || lost.memory_used_bytes || lost.temperature_celsius);
  EXPECT_FALSE(gpu.is_open());
  EXPECT_EQ(fake.calls().open, 0);

  fake.set(gpu_at(30, 60));
  EXPECT_FALSE(gpu.read(t0 + seconds(2)).available);
  auto back = gpu.read(t0 + seconds(1) + GpuMonitor::kRetryAfter);
  EXPECT_TRUE(back.available);
  EXPECT_EQ(back.usage_percent, 30u);
  EXPECT_EQ(fake.calls().init, 2);
}

}  // namespace
}  // namespace kelvane::platform::nvml
