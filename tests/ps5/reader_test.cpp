#include <gtest/gtest.h>

#include <cmath>

#include "ps5_fixture.h"

namespace kelvane::gamepad::test {
namespace {

using std::chrono::milliseconds;

// One reader over a scripted device, its cycles driven by hand.
class GyroReaderTest : public PS5Fixture {
 protected:
  GyroReaderTest() : generation(cells->running.raise()) {
    cells->data.set({0.0f, 0.0f, true});
  }
  GyroReader& reader() {
    if (!reader_) reader_.emplace(app, cells, generation, std::make_unique<testing::ScriptedHidHandle>(device));
    return *reader_;
  }
  // Runs cycles until one says the reader has to end; how many ran, the last included.
  int cycles_until_end(int limit = 200) {
    for (int n = 1; n <= limit; ++n)
      if (!reader().run_cycle()) return n;
    return -1;
  }
  float fb() const { return cells->data.get().forward_backward; }

  std::shared_ptr<GyroCells> cells = std::make_shared<GyroCells>();
  std::shared_ptr<ScriptedHidDevice> device = std::make_shared<ScriptedHidDevice>();
  std::uint64_t generation;
  std::optional<GyroReader> reader_;
};

TEST_F(GyroReaderTest, AcceptedReportsAreCalibratedSmoothedAndPublished) {
  cells->calibration_offset.set({-0.5f, 0.25f});
  for (int n = 0; n < 2; ++n) {
    device->push(dualsense_report(0, 8192, 0));  // raw (1, 0): calibrated (0.5, 0.25)
    ASSERT_TRUE(reader().run_cycle());
  }
  auto events = gyro_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], gyro_json(0.125f, 0.0625f, true));
  EXPECT_EQ(events[1], gyro_json(0.21875f, 0.109375f, true));
  EXPECT_EQ(cells->smoothed.get(), (TiltPair{0.21875f, 0.109375f}));
  EXPECT_EQ(to_read_form(rec::write(cells->data.get())), events[1]);

  // An offset changed between cycles counts from the next report on.
  cells->calibration_offset.set({0.5f, 0.25f});
  device->push(dualsense_report(0, 8192, 0));
  ASSERT_TRUE(reader().run_cycle());
  EXPECT_FLOAT_EQ(fb(), 0.21875f + (1.0f - 0.21875f) * 0.25f);
}

TEST_F(GyroReaderTest, ReportsWithoutAFiniteTiltNeverReachTheSmoothingState) {
  for (auto report : {dualsense_report(0, 8192, 0, 27), dualsense_report(0, 0, 0),
                      dualsense_report(0, 8192, 0, 64, 0x31), dualsense_report(0, 8192, 0, 1)}) {
    device->push(report);
    ASSERT_TRUE(reader().run_cycle());
  }
  EXPECT_TRUE(gyro_events().empty());
  EXPECT_EQ(cells->smoothed.get(), (TiltPair{0.0f, 0.0f}));
  // An all-zero report drained behind a good one leaves the good one as the newest.
  device->push(dualsense_report(0, 0, 8192));
  device->push(dualsense_report(0, 0, 0));
  ASSERT_TRUE(reader().run_cycle());
  ASSERT_EQ(gyro_events().size(), 1u);
  EXPECT_FLOAT_EQ(fb(), 0.225f);
  EXPECT_FALSE(std::isnan(cells->smoothed.get().second));
}

TEST_F(GyroReaderTest, PendingReportsAreDrainedAndOnlyTheNewestPublished) {
  device->push(dualsense_report(0, -8192, 0));
  device->push(dualsense_report(0, 0, 8192));
  device->push(dualsense_report(0, 8192, 0));  // newest: raw 1, calibrated 1
  ASSERT_TRUE(reader().run_cycle());
  ASSERT_EQ(gyro_events().size(), 1u);
  EXPECT_FLOAT_EQ(fb(), 0.25f);
  // Three reports and the read that found nothing more: none of them waited.
  EXPECT_EQ(device->timeouts(), (std::vector<milliseconds>(4, milliseconds(0))));

  // Nothing pending: one read that may wait, then the cycle publishes what it brought.
  device->push(HidTimeout{});
  device->push(dualsense_report(0, 8192, 0));
  ASSERT_TRUE(reader().run_cycle());
  EXPECT_EQ(gyro_events().size(), 2u);
  ASSERT_TRUE(reader().run_cycle());
  EXPECT_EQ(gyro_events().size(), 2u);
  auto t = device->timeouts();
  EXPECT_EQ(std::vector<milliseconds>(t.begin() + 4, t.end()),
            (std::vector<milliseconds>{milliseconds(0), kGyroReadTimeout, milliseconds(0), kGyroReadTimeout}));

  // A flood is read a bounded number of reports at a time.
  for (int n = 0; n < kGyroMaxDrain + 6; ++n) device->push(dualsense_report(0, 8192, 0));
  ASSERT_TRUE(reader().run_cycle());
  EXPECT_EQ(device->pending(), 6u);
  EXPECT_EQ(gyro_events().size(), 3u);
}

TEST_F(GyroReaderTest, FiftyFailuresInARowEndTheReaderAndLowerItsOwnFlag) {
  // Bytes of any report set the count back; a time-out does not.
  for (int n = 0; n < 49; ++n) device->push(HidFailure{"hidapi error: pipe"});
  device->push(dualsense_report(0, 0, 0, 64, 0x31));
  for (int n = 0; n < 49; ++n) device->push(HidFailure{"hidapi error: pipe"});
  device->push(HidTimeout{});
  device->push(HidFailure{"hidapi error: pipe"});
  // The report's cycle drains the failure behind it; the time-out's cycle waits for the last one.
  EXPECT_EQ(cycles_until_end(), 49 + 1 + 48 + 1);
  EXPECT_TRUE(reader().gave_up());

  auto err = log.err();
  ASSERT_EQ(err.size(), 49u + 50u + 1u);
  EXPECT_EQ(err[0], "Failed to read from PS5 controller: hidapi error: pipe (failure 1/50)");
  EXPECT_EQ(err[49], "Failed to read from PS5 controller: hidapi error: pipe (failure 1/50)");
  EXPECT_EQ(err[98], "Failed to read from PS5 controller: hidapi error: pipe (failure 50/50)");
  EXPECT_EQ(err[99], "Too many consecutive failures, assuming controller disconnected");

  EXPECT_TRUE(cells->running.raised());
  reader().finish();
  EXPECT_FALSE(cells->running.raised());
  EXPECT_TRUE(device->closed());
  EXPECT_EQ(gyro_events(), (std::vector<Json>{gyro_json(0.0f, 0.0f, false)}));
  EXPECT_EQ(log.out().back(), "🔴 PS5 DualSense gyro monitoring stopped");
}

TEST_F(GyroReaderTest, AReaderLeavesAFlagThatIsNoLongerItsOwnAlone) {
  device->then_fail("hidapi error: gone");
  EXPECT_EQ(cycles_until_end(), 50);
  std::uint64_t next = cells->running.raise();
  reader().finish();
  EXPECT_TRUE(cells->running.held_by(next));

  // And a reader of an older start ends at its next cycle without reading.
  auto before = device->timeouts().size();
  GyroReader old(app, cells, generation, std::make_unique<testing::ScriptedHidHandle>(device));
  EXPECT_FALSE(old.run_cycle());
  EXPECT_EQ(device->timeouts().size(), before);
}

TEST_F(GyroReaderTest, AStoppedReaderEndsWithoutLoweringAnything) {
  device->push(dualsense_report(0, 8192, 0));
  ASSERT_TRUE(reader().run_cycle());
  cells->running.lower();
  EXPECT_FALSE(reader().run_cycle());
  EXPECT_FALSE(reader().gave_up());
  reader().finish();
  EXPECT_EQ(cells->data.get().connected, false);
  EXPECT_EQ(gyro_events().back(), gyro_json(0.0f, 0.0f, false));
  // The smoothing state is the stop's to reset.
  EXPECT_FLOAT_EQ(cells->smoothed.get().first, 0.25f);
}

}  // namespace
}  // namespace kelvane::gamepad::test
