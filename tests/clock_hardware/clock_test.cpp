// The clock controller: the reading of the local time of day, the emitter thread under an injected
// clock, and its commands.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <optional>

#include "controller_fixture.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace kelvane::controllers::test {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using kelvane::testing::FakeClockScope;
using kelvane::testing::LogCapture;
using time_controller::read_clock;

// Sets TZ while it lives. Only where no emitter thread runs: the environment is not guarded.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

const sys_days kDay = 2024y / January / 15;  // 1705276800 s
constexpr std::uint64_t kDayMs = 1'705'276'800'000;

TEST(ClockReading, TheLocalTimeOfDayUsesTheZonesOffsetAtThatInstant) {
  struct Case {
    const char* zone;
    system_clock::time_point at;
    std::uint32_t hours, minutes, seconds;
    std::uint64_t timestamp;
  } cases[] = {
      {"UTC0", kDay + 23h + 59min + 59s + 999ms, 23, 59, 59, kDayMs + 86'399'999},
      {"UTC0", kDay + 24h, 0, 0, 0, kDayMs + 86'400'000},
      // Sub-millisecond parts are dropped, not rounded.
      {"UTC0", kDay + 12h + 34min + 56s + 789999us, 12, 34, 56, kDayMs + 45'296'789},
      {"IST-5:30", kDay + 18h + 29min + 59s, 23, 59, 59, kDayMs + 66'599'000},
      {"<+14>-14", kDay + 10h, 0, 0, 0, kDayMs + 36'000'000},
      // Winter and summer in one zone: the offset is the one in force at that instant.
      {"EST5EDT,M3.2.0,M11.1.0", kDay + 5h, 0, 0, 0, kDayMs + 18'000'000},
      {"EST5EDT,M3.2.0,M11.1.0", sys_days{2024y / July / 15} + 4h, 0, 0, 0, 1'721'016'000'000},
  };
  for (const auto& c : cases) {
    ZoneScope zone(c.zone);
    auto r = read_clock(c.at);
    EXPECT_EQ((std::array{r.hours, r.minutes, r.seconds}), (std::array{c.hours, c.minutes, c.seconds})) << c.zone;
    EXPECT_EQ(r.timestamp, c.timestamp) << c.zone;
  }
}

using ClockCommands = ControllerFixture;

Json values(double seconds, double minutes, double hours) {
  Json list = Json::array();
  for (auto [id, v] : {std::pair{"KLVN_Seconds", seconds}, {"KLVN_Minutes", minutes}, {"KLVN_Hours", hours}})
    list.push_back({{"id", id}, {"value", v}, {"weight", 1.0}, {"face_found", false}});
  return list;
}
// The one-shot command's injection carries no mode; the thread's carries "set".
Json injection(Json list, bool with_mode) {
  Json data{{"face_found", false}, {"parameter_values", std::move(list)}};
  if (with_mode) data["mode"] = "set";
  return {{"type", "inject_parameter_values"}, {"data", std::move(data)}};
}
// The command's own lines, without the thread's, whose place among them is not fixed.
std::vector<std::string> command_lines(const LogCapture& log) {
  auto lines = log.out();
  std::erase_if(lines, [](const std::string& l) { return l.starts_with("[Time] Time monitoring thread") ||
                                                         l == "[Time] Starting time monitoring thread"; });
  return lines;
}

TEST_F(ClockCommands, BeforeAnyStartTheReadingIsZeroAndStopStillAnswers) {
  EXPECT_EQ(ok("get_current_time"), Json::parse(R"({"seconds":0,"minutes":0,"hours":0,"timestamp":0})"));
  ASSERT_EQ(call("inject_time_parameters"), "null");
  EXPECT_EQ(payloads("mox_parameter_request"), std::vector<Json>{injection(values(0, 0, 0), false)});

  LogCapture log;
  EXPECT_EQ(call("stop_time_monitoring"), "null");
  EXPECT_EQ(log.out(), (std::vector<std::string>{"[Time] Stopping time monitoring",
                                                 "[Time] Time monitoring stopped successfully"}));
  app.fail_all_emits();
  EXPECT_EQ(call("inject_time_parameters"), "error: fake emit failure");
}

TEST_F(ClockCommands, FeedingFollowsTheInjectedClockAndTheLastReadingStaysAfterAStop) {
  ZoneScope zone("UTC0");
  FakeClockScope clock(kDay + 23h + 59min + 59s + 500ms);
  if (auto s = time_state->lock()) (*s)->update_interval_ms = 10;  // quicker cycles; nothing here counts time
  LogCapture log;
  ASSERT_EQ(call("start_time_monitoring_with_mox"), "null");
  EXPECT_EQ(command_lines(log), (std::vector<std::string>{"[Time] Starting time monitoring with MOX integration",
                                                          "[Time] Time monitoring with MOX started successfully"}));
  const Json before = {{"seconds", 59}, {"minutes", 59}, {"hours", 23}, {"timestamp", kDayMs + 86'399'500}};
  ASSERT_TRUE(eventually([&] { return !payloads("mox_parameter_request").empty(); }));
  EXPECT_EQ(payloads("time-data-update").front(), before);
  EXPECT_EQ(payloads("mox_parameter_request").front(), injection(values(59, 59, 23), true));

  clock.clock->advance(500ms);
  const Json midnight = {{"seconds", 0}, {"minutes", 0}, {"hours", 0}, {"timestamp", kDayMs + 86'400'000}};
  EXPECT_TRUE(eventually([&] { return payloads("time-data-update").back() == midnight; }));
  EXPECT_TRUE(eventually([&] { return payloads("mox_parameter_request").back() == injection(values(0, 0, 0), true); }));

  ASSERT_EQ(call("stop_time_monitoring"), "null");
  ASSERT_TRUE(emitters_settled(0));
  EXPECT_TRUE(log.contains("[Time] Time monitoring thread stopped"));
  EXPECT_EQ(ok("get_current_time"), midnight);
  app.clear_emitted();
  ASSERT_EQ(call("inject_time_parameters"), "null");
  EXPECT_EQ(payloads("mox_parameter_request"), std::vector<Json>{injection(values(0, 0, 0), false)});
}

TEST_F(ClockCommands, ASecondStartWarnsAndTheFirstModeStays) {
  if (auto s = time_state->lock()) (*s)->update_interval_ms = 10;
  ASSERT_EQ(call("start_time_monitoring"), "null");
  LogCapture log;
  ASSERT_EQ(call("start_time_monitoring_with_mox"), "null");
  EXPECT_EQ(command_lines(log),
            (std::vector<std::string>{"[Time] Starting time monitoring with MOX integration",
                                      "[Time] Warning: Time monitoring already active, skipping duplicate start",
                                      "[Time] Time monitoring with MOX started successfully"}));
  ASSERT_TRUE(more("time-data-update", 3));
  EXPECT_TRUE(payloads("mox_parameter_request").empty());
  EXPECT_EQ(time_controller::live_time_emitters(), 1);
}

TEST_F(ClockCommands, StartsThatFollowStopsWithinOnePeriodLeaveOneEmitter) {
  // The default 500 ms pause: every earlier thread is still asleep when the next start comes.
  constexpr int kRestarts = 20;
  for (int i = 0; i < kRestarts; ++i) {
    ASSERT_EQ(call("start_time_monitoring_with_mox"), "null");
    ASSERT_EQ(call("stop_time_monitoring"), "null");
  }
  ASSERT_EQ(call("start_time_monitoring"), "null");
  EXPECT_TRUE(emitters_settled(1));
  app.clear_emitted();
  ASSERT_TRUE(more("time-data-update", 2));
  // Only the basic-mode thread of the last start is left.
  EXPECT_TRUE(payloads("mox_parameter_request").empty());
}

TEST_F(ClockCommands, APoisonedStateFailsEveryCommandThatLocksIt) {
  time_state->poison_for_test();
  const std::string poisoned = "error: poisoned lock: another task failed inside";
  for (const char* command : {"get_current_time", "inject_time_parameters"}) EXPECT_EQ(call(command), poisoned);
  LogCapture log;
  EXPECT_EQ(call("stop_time_monitoring"), poisoned);
  EXPECT_EQ(call("start_time_monitoring"), poisoned);
  EXPECT_EQ(log.out(), (std::vector<std::string>{"[Time] Stopping time monitoring",
                                                 "[Time] Starting time monitoring (basic mode)"}));
  EXPECT_EQ(time_controller::live_time_emitters(), 0);
  EXPECT_TRUE(app.emitted().empty());
}

}  // namespace
}  // namespace kelvane::controllers::test
