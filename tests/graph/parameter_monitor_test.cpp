// The parameter monitor and its commands: polling (first tick at once, one poller per monitor), change
// detection with the page's answers, the graph event, the last known value and the processor's own
// monitor following the parameter triggers.
#include "graph/parameter_monitor.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "graph/event_handlers/kind_decisions.h"
#include "graph_fixture.h"

namespace kelvane::graph::testing {
namespace {

using namespace std::chrono_literals;
using kelvane::testing::eventually;
using kelvane::testing::LogCapture;

// A parameter-trigger kind that fires on every change it is asked about and records what it saw.
class RecordingParameterKind : public TestKind, public ParameterChangeDecision {
 public:
  // The vector and the mutex are shared with the fixture through shared_ptr. The kind is created
  // inside register_kinds, but the test thread reads what it records.
  RecordingParameterKind(std::shared_ptr<Recorder> rec, std::shared_ptr<std::vector<std::string>> seen,
                         std::shared_ptr<std::mutex> mutex)
      : TestKind(std::move(rec), "continue"), seen_(std::move(seen)), mutex_(std::move(mutex)) {}
  // Returns true for every change, so every change the processor asks about fires the node. fmt
  // prints the doubles in shortest form, for example "P:0.0005->0.5".
  bool should_trigger(const NodeExecutionContext&, const std::string& name, double old_value,
                      double new_value) override {
    // seen_changes reads the vector from the test thread while polling with eventually, so the
    // writes are guarded by the same mutex.
    std::lock_guard lk(*mutex_);
    seen_->push_back(fmt::format("{}:{}->{}", name, old_value, new_value));
    return true;
  }

 private:
  std::shared_ptr<std::vector<std::string>> seen_;
  std::shared_ptr<std::mutex> mutex_;
};

class ParameterMonitorTest : public GraphTest {
 public:
  void SetUp() override {
    GraphTest::SetUp();
    // The slot is registered so that the monitor commands have a place to store the monitor they
    // create.
    app().registry.manage(std::make_shared<ParameterMonitorSlot>());
    // These are copies of the shared_ptr members. The lambdas capture them by value and do not
    // capture this.
    auto r = rec;
    auto s = seen;
    auto m = seen_mutex;
    auto own = own_monitor;
    auto& options = app().registry.get<ProcessorOptions>();
    options.register_kinds = [r, s, m](NodeRegistry& reg) {
      reg.register_kind("mox-parameter-trigger", std::make_shared<RecordingParameterKind>(r, s, m));
    };
    // Each monitor the processor builds is kept in own_monitor, so tests can inspect the
    // processor's own monitor.
    options.parameter_monitor = [own](AppHandle& a) -> std::shared_ptr<ProcessorParameterMonitor> {
      auto made = std::make_shared<ParameterMonitor>(a);
      *own = made;
      return made;
    };
  }
  void TearDown() override {
    // The slot's monitor is stopped so that its poller ends before the fixture tears down the app.
    if (auto m = slot_monitor()) (void)m->stop();
    GraphTest::TearDown();
  }
  std::shared_ptr<ParameterMonitor> slot_monitor() {
    auto g = app().registry.get<ParameterMonitorSlot>().lock();
    // Returns null when the lock yields nothing or the slot holds no monitor.
    return g && **g ? ***g : nullptr;
  }
  CommandResult answer_value(const std::string& name, Json value) {
    // Every answer carries min -1, max 1 and default 0.25. The announcement and current-value
    // checks expect exactly these values.
    return call("handle_mox_parameter_response",
                {{"parameterName", name}, {"value", value}, {"min", -1}, {"max", 1}, {"defaultValue", 0.25}});
  }
  std::vector<Json> changes() {
    std::vector<Json> out;
    for (auto& e : app().emitted("parameter_value_changed")) out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> seen_changes() {
    std::lock_guard lk(*seen_mutex);
    return *seen;
  }

  // This is shared with RecordingParameterKind and read through seen_changes under seen_mutex.
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> seen_mutex = std::make_shared<std::mutex>();
  // This is filled by the parameter_monitor factory when the processor creates its own monitor.
  std::shared_ptr<std::shared_ptr<ParameterMonitor>> own_monitor = std::make_shared<std::shared_ptr<ParameterMonitor>>();
};

TEST_F(ParameterMonitorTest, FirstBatchGoesOutAtOnceWithEveryName) {
  // An interval far longer than any test: only the first tick can have sent the batch.
  ParameterMonitor monitor(app(), 60s);
  ASSERT_TRUE(monitor.add_parameter("B"));
  ASSERT_TRUE(monitor.add_parameter("A"));
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(eventually([&] { return !app().emitted("mox_parameter_monitor_batch_request").empty(); }));
  auto batch = app().emitted("mox_parameter_monitor_batch_request").at(0).payload;
  // The names are sorted before comparing, because the test does not rely on the order of the
  // batch.
  std::vector<std::string> names = batch["parameter_names"];
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(std::regex_match(batch["request_id"].get<std::string>(), std::regex("param_monitor_batch_[0-9]{13}")));
  ASSERT_TRUE(monitor.stop());
}

TEST_F(ParameterMonitorTest, AnEmptyListTicksWithoutRequests) {
  LogCapture logs;
  ParameterMonitor monitor(app(), 10ms);
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(monitor.stop());
  // The task prints its own stopped line at the tick that finds the flag clear.
  ASSERT_TRUE(eventually([&] { return monitor.active_pollers() == 0; }));
  EXPECT_TRUE(app().emitted("mox_parameter_monitor_batch_request").empty());
  EXPECT_TRUE(logs.contains("[ParameterMonitor] Starting parameter monitoring service (10ms interval)"));
}

TEST_F(ParameterMonitorTest, QuickStopAndStartLeavesOnePoller) {
  ParameterMonitor monitor(app(), 20ms);
  ASSERT_TRUE(monitor.add_parameter("A"));
  // Rapid start, start, stop rounds leave superseded tasks behind. The check below requires each
  // of them to end rather than keep polling.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(monitor.start());  // a second start on a running monitor starts nothing
    ASSERT_TRUE(monitor.stop());
  }
  ASSERT_TRUE(monitor.start());
  ASSERT_TRUE(eventually([&] { return monitor.active_pollers() == 1; }));
  // Give any superseded task its next tick: it must end rather than poll beside the new one.
  auto seen = app().emitted("mox_parameter_monitor_batch_request").size();
  ASSERT_TRUE(eventually([&] { return app().emitted("mox_parameter_monitor_batch_request").size() > seen + 3; }));
  EXPECT_EQ(monitor.active_pollers(), 1);
  ASSERT_TRUE(monitor.stop());
  EXPECT_TRUE(eventually([&] { return monitor.active_pollers() == 0; }));
}

TEST_F(ParameterMonitorTest, CommandsBeforeAnyStart) {
  for (std::string name : {"stop_parameter_monitoring"}) {
    auto r = call(name);
    // Before the monitor exists, stop and the name commands fail with this error. The query
    // commands answer empty and false instead.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Parameter monitor not initialized");
  }
  for (std::string name : {"add_parameter_to_monitor", "remove_parameter_from_monitor"}) {
    auto r = call(name, {{"parameterName", "P"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Parameter monitor not initialized");
  }
  auto answered = answer_value("P", 0.5);
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error(), "Parameter monitor not initialized");
  EXPECT_EQ(*call("get_monitored_parameters"), OJson::array());
  EXPECT_EQ(*call("is_parameter_monitoring_running"), OJson(false));
  // A blank name is refused before the slot is looked at.
  for (std::string blank : {"", "   ", "\t\n", "\u3000\u00a0"}) {
    auto r = call("add_parameter_to_monitor", {{"parameterName", blank}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Parameter name cannot be empty");
  }
}

TEST_F(ParameterMonitorTest, StartStopAndNamesThroughCommands) {
  LogCapture logs;
  ASSERT_TRUE(call("start_parameter_monitoring"));
  ASSERT_TRUE(call("start_parameter_monitoring"));
  EXPECT_EQ(*call("is_parameter_monitoring_running"), OJson(true));
  auto monitor = slot_monitor();
  ASSERT_TRUE(monitor);
  EXPECT_TRUE(eventually([&] { return monitor->active_pollers() == 1; }));

  // The name is stored untrimmed. The duplicate Q and the unknown remove both succeed and only
  // log.
  ASSERT_TRUE(call("add_parameter_to_monitor", {{"parameterName", " Padded "}}));
  ASSERT_TRUE(call("add_parameter_to_monitor", {{"parameterName", "Q"}}));
  ASSERT_TRUE(call("add_parameter_to_monitor", {{"parameterName", "Q"}}));
  EXPECT_TRUE(logs.contains("[ParameterMonitor] Parameter 'Q' is already being monitored"));
  ASSERT_TRUE(call("remove_parameter_from_monitor", {{"parameterName", "nope"}}));
  EXPECT_TRUE(logs.contains("[ParameterMonitor] Parameter 'nope' was not being monitored"));
  EXPECT_EQ(*call("get_monitored_parameters"), (OJson{" Padded ", "Q"}));

  ASSERT_TRUE(call("stop_parameter_monitoring"));
  EXPECT_EQ(*call("is_parameter_monitoring_running"), OJson(false));
  EXPECT_TRUE(eventually([&] { return monitor->active_pollers() == 0; }));
  // A later start polls the kept names again, with the same monitor.
  app().clear_emitted();
  ASSERT_TRUE(call("start_parameter_monitoring"));
  EXPECT_EQ(slot_monitor(), monitor);
  ASSERT_TRUE(eventually([&] { return !app().emitted("mox_parameter_monitor_batch_request").empty(); }));
  EXPECT_EQ(app().emitted("mox_parameter_monitor_batch_request").at(0).payload["parameter_names"],
            (Json{" Padded ", "Q"}));

  std::size_t started = 0;
  for (const auto& line : logs.out()) started += line == "[ParameterMonitoring] Parameter monitoring started";
  // There are three starts: the first, the repeated one while running, and the restart. All of
  // them log the started line.
  EXPECT_EQ(started, 3u);
  EXPECT_TRUE(logs.contains("[ParameterMonitoring] Parameter monitoring stopped"));
}

TEST_F(ParameterMonitorTest, AnswersAnnounceOnlyRealChangesAndReachTheGraphs) {
  // The graph has a parameter trigger, so announced changes also reach RecordingParameterKind.
  start(Json::array({instance("A", true, Json::array({node("p", "mox-parameter-trigger", {{"parameterId", "P"}})}))}));
  ASSERT_TRUE(call("start_parameter_monitoring"));
  ASSERT_TRUE(call("add_parameter_to_monitor", {{"parameterName", "P"}}));

  struct Step {
    Json value;
    bool announced;
  };
  // 0.5005 is within 0.001 of 0.5; 0.502 is 0.0015 away from the stored 0.5005.
  for (const auto& s : std::vector<Step>{{0.0005, false}, {0.5, true}, {0.5, false}, {0.5005, false}, {0.502, true},
                                         {1, true}}) {
    SCOPED_TRACE(s.value.dump());
    auto before = changes().size();
    ASSERT_TRUE(answer_value("P", s.value));
    EXPECT_EQ(changes().size(), before + (s.announced ? 1 : 0));
  }
  auto all = changes();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["parameter_name"], "P");
  EXPECT_EQ(all[0]["old_value"], 0.0005);
  EXPECT_EQ(all[0]["new_value"], 0.5);
  EXPECT_EQ(all[0]["min"], -1.0);
  EXPECT_EQ(all[0]["max"], 1.0);
  EXPECT_EQ(all[0]["default_value"], 0.25);
  EXPECT_GT(all[0]["timestamp"].get<std::uint64_t>(), 1'600'000'000'000u);
  EXPECT_EQ(all[1]["old_value"], 0.5005);
  EXPECT_EQ(all[2]["new_value"], 1.0);
  // Each announced change went into the graph as well, with the same old and new values.
  ASSERT_TRUE(eventually([&] { return seen_changes().size() == 3; }));
  EXPECT_EQ(seen_changes(), (std::vector<std::string>{"P:0.0005->0.5", "P:0.5005->0.502", "P:0.502->1"}));
}

TEST_F(ParameterMonitorTest, TheFirstAnswerIsComparedWithZero) {
  ASSERT_TRUE(call("start_parameter_monitoring"));
  ASSERT_TRUE(call("add_parameter_to_monitor", {{"parameterName", "P"}}));
  // start() was never called here, so the processor slot is empty and only the announcement
  // happens.
  ASSERT_TRUE(answer_value("P", 0.5));
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0]["old_value"], 0.0);
  // No processor in the slot: the change is announced, nothing else happens.
  EXPECT_TRUE(seen_changes().empty());
}

TEST_F(ParameterMonitorTest, AnswersForUnwatchedNamesAndWhileStopped) {
  ASSERT_TRUE(call("start_parameter_monitoring"));
  ASSERT_TRUE(call("add_parameter_to_monitor", {{"parameterName", "P"}}));
  // An answer for a name that is not watched is ignored.
  ASSERT_TRUE(answer_value("other", 0.9));
  EXPECT_TRUE(changes().empty());
  ASSERT_TRUE(call("stop_parameter_monitoring"));
  // A watched name is still compared and announced after monitoring has stopped.
  ASSERT_TRUE(answer_value("P", 0.9));
  EXPECT_EQ(changes().size(), 1u);
}

TEST_F(ParameterMonitorTest, CurrentValueIsTheLastAnswerOfAWatchedName) {
  auto before = call("get_current_parameter_value", {{"parameterName", "P"}});
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error(), "Parameter monitor not initialized");
  ASSERT_TRUE(call("start_parameter_monitoring"));
  ASSERT_TRUE(call("add_parameter_to_monitor", {{"parameterName", "P"}}));

  struct Case {
    std::string name;
    std::string error;
  };
  // The errors come in this order: a blank name, then a name that is not watched, then a watched
  // name with no answer yet.
  for (const auto& c : std::vector<Case>{{" ", "Parameter name cannot be empty"},
                                         {"unwatched", "Parameter 'unwatched' is not being monitored"},
                                         {"P", "No value received yet for parameter 'P'"}}) {
    auto r = call("get_current_parameter_value", {{"parameterName", c.name}});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error);
  }
  ASSERT_TRUE(answer_value("P", 0.75));
  auto value = call("get_current_parameter_value", {{"parameterName", "P"}});
  ASSERT_TRUE(value) << value.error();
  // The dump shows the key order and that min and max are stored as doubles.
  EXPECT_EQ(value->dump(), R"({"parameter_name":"P","value":0.75,"min":-1.0,"max":1.0,"default_value":0.25})");
}

// An application whose emits call back into the monitor, as a page relaying at once would.
class ReentrantApp : public kelvane::testing::FakeApp {
 public:
  // The callback queries the monitor from inside the emit. If the monitor held its own lock while
  // emitting, this call would block and the worker thread would never finish.
  Result<void> emit_json(std::string_view event, const OJson& payload) override {
    if (monitor) {
      (void)monitor->get_monitored_parameters();
      (void)monitor->is_running();
    }
    return FakeApp::emit_json(event, payload);
  }
  ParameterMonitor* monitor = nullptr;
};

TEST(ParameterMonitorLocks, NoLockIsHeldWhileEmitting) {
  // The static shared app outlives the test, because the detached thread and the poller may still
  // emit after the test returns.
  static auto app = std::make_shared<ReentrantApp>();  // detached polling may outlive the test by a tick
  app->clear_emitted();
  auto monitor = std::make_shared<ParameterMonitor>(*app, 20ms);
  app->monitor = monitor.get();
  ASSERT_TRUE(monitor->add_parameter("P"));
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // The work runs on a detached thread, so a deadlock shows up as the timeout below and does not
  // hang the test.
  std::thread([monitor, done] {
    (void)monitor->handle_parameter_response({"P", 0.5, 0, 1, 0});
    (void)monitor->start();
    done->set_value();
  }).detach();
  ASSERT_EQ(finished.wait_for(10s), std::future_status::ready) << "the monitor held a lock across an emit";
  EXPECT_TRUE(eventually([&] { return !app->emitted("mox_parameter_monitor_batch_request").empty(); }));
  EXPECT_EQ(app->emitted("parameter_value_changed").size(), 1u);
  ASSERT_TRUE(monitor->stop());
  ASSERT_TRUE(eventually([&] { return monitor->active_pollers() == 0; }));
  app->monitor = nullptr;
}

TEST_F(ParameterMonitorTest, TheProcessorsOwnMonitorFollowsTheParameterTriggers) {
  LogCapture logs;
  // Only p1 has a usable id: p2 is blank and p3 has none.
  start(Json::array({instance("A", true,
                              Json::array({node("p1", "mox-parameter-trigger", {{"parameterId", "Alpha"}}),
                                           node("p2", "mox-parameter-trigger", {{"parameterId", "  "}}),
                                           node("p3", "mox-parameter-trigger")}))}));
  // Sending the nodes of an instance brings the monitor in step.
  ASSERT_TRUE(call("update_instance_nodes",
                   {{"instanceId", "A"},
                    {"nodes", Json::array({node("p1", "mox-parameter-trigger", {{"parameterId", "Alpha"}}),
                                           node("p2", "mox-parameter-trigger", {{"parameterId", "  "}})})}}));
  ASSERT_TRUE(eventually([&] { return !app().emitted("parameter_monitoring_started").empty(); }));
  auto own = *own_monitor;
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->is_running());
  EXPECT_EQ(own->get_monitored_parameters(), (std::vector<std::string>{"Alpha"}));
  EXPECT_TRUE(eventually([&] { return logs.contains("[GraphProcessor] Started parameter monitoring for 1 parameters"); }));
  ASSERT_TRUE(eventually([&] { return !app().emitted("mox_parameter_monitor_batch_request").empty(); }));

  // A new id is added, a gone one removed, while it runs.
  ASSERT_TRUE(call("update_instance_nodes",
                   {{"instanceId", "A"},
                    {"nodes", Json::array({node("p4", "mox-parameter-trigger", {{"parameterId", "Beta"}})})}}));
  // After replacing the nodes, Alpha is dropped and Beta is added while the monitor keeps running.
  ASSERT_TRUE(eventually([&] { return own->get_monitored_parameters() == std::vector<std::string>{"Beta"}; }));

  // Deactivating the last instance with parameter triggers stops it; the names stay.
  ASSERT_TRUE(call("update_instance_activation", {{"instanceId", "A"}, {"isActive", false}}));
  ASSERT_TRUE(eventually([&] { return !app().emitted("parameter_monitoring_stopped").empty(); }));
  EXPECT_FALSE(own->is_running());
  EXPECT_EQ(own->get_monitored_parameters(), (std::vector<std::string>{"Beta"}));
  EXPECT_TRUE(
      logs.contains("[GraphProcessor] Stopped parameter monitoring (no active parameter trigger nodes)"));
  EXPECT_TRUE(eventually([&] { return own->active_pollers() == 0; }));
}

TEST_F(ParameterMonitorTest, ASyncThatRunsAfterDeactivationLeavesThePollerStopped) {
  start(Json::array(
      {instance("A", true, Json::array({node("p1", "mox-parameter-trigger", {{"parameterId", "Alpha"}})}))}));
  auto p = processor();
  // The first sync starts the own monitor for Alpha.
  rt::block_on(GraphProcessor::sync_parameter_monitoring(*p));
  ASSERT_TRUE((*own_monitor)->is_running());
  ASSERT_TRUE(call("deactivate_graph"));
  ASSERT_FALSE((*own_monitor)->is_running());
  // A sync that was still pending runs only now.
  rt::block_on(GraphProcessor::sync_parameter_monitoring(*p));
  EXPECT_FALSE((*own_monitor)->is_running());
  EXPECT_TRUE(eventually([&] { return (*own_monitor)->active_pollers() == 0; }));
}

TEST_F(ParameterMonitorTest, OnlyParameterIdsWithContentAreWatched) {
  struct Case {
    Json id;
    bool watched;
  } cases[] = {
      {"Alpha", true},  {" Beta ", true},  {"", false},
      {" \t\n", false}, {"\u3000", false}, {"\u00a0\u2003\u2029", false},
      {"\u200b", true}, {5, false},        {nullptr, false},
  };
  Json nodes = Json::array();
  std::set<std::string> expected;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    nodes.push_back(node("p" + std::to_string(i), "mox-parameter-trigger", {{"parameterId", cases[i].id}}));
    if (cases[i].watched) expected.insert(cases[i].id.get<std::string>());  // untrimmed
  }
  start(Json::array({instance("A", true, std::move(nodes))}));
  EXPECT_EQ(processor()->collect_monitored_parameter_ids(), expected);
}

}  // namespace
}  // namespace kelvane::graph::testing
