/*
 * Drives the PS5 gyro commands by name through the fake application, with the fixture's scripted
 * HID library, its replaceable thread starter and its log capture behind them. Each test checks
 * the replies, the "ps5-gyro-data" events, which devices were opened and closed, and the log
 * lines. A started reader runs on a real thread, so checks on what it produces wait with
 * eventually. The fixture stops monitoring before the application goes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <system_error>

#include "ps5_fixture.h"
#include "support/eventually.h"

namespace kelvane::gamepad::test {
namespace {

using kelvane::testing::eventually;

class PS5CommandsTest : public PS5Fixture {
 protected:
  bool monitoring() { return ok("is_ps5_gyro_monitoring") == Json(true); }
  // True when every wanted line appears in lines in the given order, with other lines allowed
  // between them; each search starts where the previous match was found.
  bool lines_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
    auto at = lines.begin();
    for (const auto& w : wanted) {
      at = std::find(at, lines.end(), w);
      if (at == lines.end()) return false;
    }
    return true;
  }
};

TEST_F(PS5CommandsTest, BeforeAnyStartTheCommandsAnswerTheIdleReader) {
  struct Case {
    const char* command;
    std::string answer;
  };
  // The order matters: stop and reset run before any start, and the calibration is read before and
  // after them to show it stays at the default [0.9, 0.0].
  const std::vector<Case> cases = {
      {"is_ps5_gyro_monitoring", "false"},
      {"get_ps5_gyro_data", R"({"forward_backward":0.0,"left_right":0.0,"connected":false})"},
      {"calibrate_ps5_gyro", "error: Cannot calibrate: monitoring is not active"},
      {"get_ps5_gyro_calibration", "[0.9,0.0]"},
      {"stop_ps5_gyro_monitoring", "null"},
      {"reset_ps5_gyro_calibration", "null"},
      {"get_ps5_gyro_calibration", "[0.9,0.0]"},
  };
  for (const auto& c : cases) {
    auto r = app.invoke(c.command);
    // An error case compares "error: " plus the error text, and a success becomes "answered" so it
    // cannot match; otherwise the read form is compared, and a failure becomes a JSON string that
    // never equals the parsed answer.
    if (c.answer.starts_with("error: "))
      EXPECT_EQ(r ? "answered" : "error: " + r.error(), c.answer) << c.command;
    else
      EXPECT_EQ(r ? to_read_form(*r) : Json("failed: " + r.error()), Json::parse(c.answer)) << c.command;
  }
  // No command opened the controller or emitted anything while nothing was started.
  EXPECT_TRUE(app.emitted().empty());
  EXPECT_TRUE(hid->open_ids().empty());
}

TEST_F(PS5CommandsTest, AStartThatCannotOpenTheControllerAnswersWhyAndChangesNothing) {
  struct Case {
    std::optional<std::string> init_error, open_error;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"Failed to initialize hidapi", std::nullopt, "error: Failed to initialize HID API: Failed to initialize hidapi"},
      {std::nullopt, "hidapi error: (could not get error message)",
       "error: Failed to open PS5 DualSense controller: hidapi error: (could not get error message). Make sure "
       "it's connected via USB."},
  };
  for (const auto& c : cases) {
    // Both failure fields are set on each pass, so the second case clears the init error the first
    // one left.
    hid->init_error = c.init_error;
    hid->open_error = c.open_error;
    EXPECT_EQ(call("start_ps5_gyro_monitoring"), c.answer);
    EXPECT_EQ(ok("is_ps5_gyro_monitoring"), Json(false));
    EXPECT_EQ(ok("get_ps5_gyro_data"), gyro_json(0.0f, 0.0f, false));
  }
  // The first case fails at init and never reaches open, so only the second case's attempt is
  // recorded: open_ids counts attempts, not successes.
  EXPECT_EQ(hid->open_ids().size(), 1u);
  EXPECT_TRUE(app.emitted().empty());
  // No ✅ line is logged, since the "found" message only follows an open that worked.
  EXPECT_FALSE(log.contains("✅"));
}

TEST_F(PS5CommandsTest, StartOpensOnceAndStopWaitsForTheReaderToEnd) {
  EXPECT_EQ(call("start_ps5_gyro_monitoring"), "null");
  EXPECT_EQ(hid->open_ids(), (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x054C, 0x0CE6}}));
  EXPECT_TRUE(monitoring());
  // A second start while running answers null and does not open the device again.
  EXPECT_EQ(call("start_ps5_gyro_monitoring"), "null");
  EXPECT_EQ(hid->open_ids().size(), 1u);
  // The start emits one event: a zero reading marked connected.
  EXPECT_EQ(gyro_events(), (std::vector<Json>{gyro_json(0.0f, 0.0f, true)}));

  // Before the first report: the reading is zero and connected, so calibrating moves nothing.
  auto moved = ok("calibrate_ps5_gyro");
  // Calibrating returns the change made to the offsets, the negated reading; negating 0.0 gives
  // -0.0, which compares equal, so the next line checks the sign bits.
  EXPECT_EQ(moved, Json::parse("[0.0,0.0]"));
  EXPECT_TRUE(std::signbit(moved[0].get<double>()) && std::signbit(moved[1].get<double>()));
  EXPECT_EQ(ok("get_ps5_gyro_calibration"), Json::parse("[0.9,0.0]"));

  // The stop closes the device, lowers the flag and emits one final zero reading marked
  // disconnected, giving two events in all.
  EXPECT_EQ(call("stop_ps5_gyro_monitoring"), "null");
  EXPECT_TRUE(hid->opened()[0]->closed());
  EXPECT_FALSE(monitoring());
  EXPECT_EQ(gyro_events().back(), gyro_json(0.0f, 0.0f, false));
  EXPECT_EQ(gyro_events().size(), 2u);
  EXPECT_TRUE(lines_in_order(log.out(), {"✅ PS5 DualSense found via USB", "✅ PS5 DualSense gyro monitoring started (USB)",
                                         "🔴 PS5 DualSense gyro monitoring stopped"}));
  // A stop with nothing running emits no further event.
  EXPECT_EQ(call("stop_ps5_gyro_monitoring"), "null");
  EXPECT_EQ(gyro_events().size(), 2u);
}

TEST_F(PS5CommandsTest, CalibrationMovesTheOffsetsByTheNegatedReadingAndAccumulates) {
  // Queued before the start, the reports are drained by the first cycle into one reading.
  auto device = hid->next_device();
  // Three reports that each give raw tilt (0, 0) are drained in one cycle into one reading, so two
  // events follow: the start's and that cycle's.
  for (int n = 0; n < 3; ++n) device->push(dualsense_report(0, 0, 8192));  // level: raw (0, 0)
  ASSERT_EQ(call("start_ps5_gyro_monitoring"), "null");
  ASSERT_TRUE(eventually([&] { return gyro_events().size() == 2; }));
  // One smoothing step from zero toward 0 + 0.9 moves a quarter of the way: 0.9 × 0.25 = 0.225.
  EXPECT_EQ(ok("get_ps5_gyro_data"), gyro_json(0.225f, 0.0f, true));

  EXPECT_EQ(ok("calibrate_ps5_gyro"), to_read_form(rec::write(TiltPair{-0.225f, -0.0f})));
  EXPECT_EQ(ok("get_ps5_gyro_calibration"), to_read_form(rec::write(TiltPair{0.9f - 0.225f, 0.0f})));
  // No new report arrived, so the reading is still 0.225 and a second calibration moves the offset
  // by the same amount again: 0.9 − 0.225 − 0.225.
  EXPECT_EQ(ok("calibrate_ps5_gyro"), to_read_form(rec::write(TiltPair{-0.225f, -0.0f})));
  EXPECT_EQ(ok("get_ps5_gyro_calibration"), to_read_form(rec::write(TiltPair{0.9f - 0.225f - 0.225f, 0.0f})));

  // Neither a stop nor a start touches them; a reset does.
  EXPECT_EQ(call("stop_ps5_gyro_monitoring"), "null");
  EXPECT_EQ(ok("get_ps5_gyro_calibration"), to_read_form(rec::write(TiltPair{0.9f - 0.225f - 0.225f, 0.0f})));
  EXPECT_EQ(call("reset_ps5_gyro_calibration"), "null");
  EXPECT_EQ(ok("get_ps5_gyro_calibration"), Json::parse("[0.9,0.0]"));
}

TEST_F(PS5CommandsTest, AReaderThatGaveUpLetsTheNextStartOpenTheControllerAgain) {
  auto first = hid->next_device();
  first->push(dualsense_report(0, 0, 8192));
  // After the one queued report every read fails, and the reader gives up at the fiftieth failure
  // in a row.
  first->then_fail("hidapi error: unplugged");
  ASSERT_EQ(call("start_ps5_gyro_monitoring"), "null");
  // The reader lowers its own flag, so monitoring ends without any stop command.
  ASSERT_TRUE(eventually([&] { return !monitoring(); }));
  EXPECT_TRUE(log.contains("Failed to read from PS5 controller: hidapi error: unplugged (failure 50/50)"));
  EXPECT_TRUE(log.contains("Too many consecutive failures, assuming controller disconnected"));
  EXPECT_TRUE(hid->opened()[0]->closed());
  EXPECT_EQ(gyro_events().back(), gyro_json(0.0f, 0.0f, false));
  EXPECT_EQ(ok("get_ps5_gyro_data"), gyro_json(0.0f, 0.0f, false));
  EXPECT_EQ(call("calibrate_ps5_gyro"), "error: Cannot calibrate: monitoring is not active");

  // The controller is back: a new start opens it and readings flow again from a reset state, not
  // from where the smoothing stood when the old one went.
  hid->next_device()->push(dualsense_report(0, 0, 8192));
  ASSERT_EQ(call("start_ps5_gyro_monitoring"), "null");
  EXPECT_EQ(hid->opened().size(), 2u);
  EXPECT_TRUE(monitoring());
  // Still 0.225, as one step from zero gives; had the smoothing gone on from 0.225 the first
  // reading would be 0.225 + 0.675 × 0.25 = 0.39375.
  ASSERT_TRUE(eventually([&] { return ok("get_ps5_gyro_data") == gyro_json(0.225f, 0.0f, true); }));
  EXPECT_EQ(call("stop_ps5_gyro_monitoring"), "null");
  EXPECT_TRUE(hid->opened()[1]->closed());
}

TEST_F(PS5CommandsTest, AReaderThreadThatCannotStartClosesTheDeviceAndReportsIt) {
  // The fixture's thread starter throws this error instead of starting the reader.
  thread_error.emplace(std::make_error_code(std::errc::resource_unavailable_try_again));
  EXPECT_EQ(call("start_ps5_gyro_monitoring"),
            fmt::format("error: Failed to start PS5 reader thread: {}", thread_error->what()));
  // The device was opened before the thread failed and is closed again.
  EXPECT_TRUE(hid->opened()[0]->closed());
  EXPECT_FALSE(monitoring());
  EXPECT_EQ(ok("get_ps5_gyro_data"), gyro_json(0.0f, 0.0f, false));

  thread_error.reset();
  // With the error cleared, the next start opens a second device and monitoring begins.
  EXPECT_EQ(call("start_ps5_gyro_monitoring"), "null");
  EXPECT_EQ(hid->opened().size(), 2u);
  EXPECT_TRUE(monitoring());
}

TEST_F(PS5CommandsTest, FailedEmitsAreLoggedAndMonitoringGoesOn) {
  // Every emit fails, yet the reading still updates and monitoring keeps running.
  app.fail_all_emits("page gone");
  hid->next_device()->push(dualsense_report(0, 0, 8192));
  EXPECT_EQ(call("start_ps5_gyro_monitoring"), "null");
  ASSERT_TRUE(eventually([&] { return log.contains("Failed to emit gyro data: page gone"); }));
  EXPECT_EQ(ok("get_ps5_gyro_data"), gyro_json(0.225f, 0.0f, true));
  EXPECT_EQ(call("stop_ps5_gyro_monitoring"), "null");
  // Failures of the start's initial emit and the stop's final emit are logged, each with its own
  // wording.
  EXPECT_TRUE(log.contains("Failed to emit initial gyro data: page gone"));
  EXPECT_TRUE(log.contains("Failed to emit final gyro data: page gone"));
}

TEST_F(PS5CommandsTest, APoisonedManagerLockFailsEveryCommand) {
  // Every command, including the ones that only read, answers with the same lock error, and the
  // start never reaches the HID library.
  gyro->poison_for_test();
  for (auto name : {"start_ps5_gyro_monitoring", "stop_ps5_gyro_monitoring", "is_ps5_gyro_monitoring",
                    "get_ps5_gyro_data", "calibrate_ps5_gyro", "reset_ps5_gyro_calibration", "get_ps5_gyro_calibration"})
    EXPECT_EQ(call(name), "error: poisoned lock: another task failed inside") << name;
  EXPECT_TRUE(hid->open_ids().empty());
}

}  // namespace
}  // namespace kelvane::gamepad::test
