#pragma once
// A small graph world for the engine's tests: test node kinds that record what ran, a fake focus
// monitor, and an application whose slots are registered as start-up registers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graph/commands.h"
#include "graph/executor.h"
#include "graph/slots.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

namespace kelvane::graph::testing {

// The engine's busy-time bound for cases that are not about time: a sanitizer build on a loaded machine
// is slower than any bound a streamer's machine needs, and the steps are what those cases count.
inline constexpr std::chrono::milliseconds kUntimed = std::chrono::hours(24);

// Which nodes ran, in order, and which were cleaned up.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> executed;
  std::vector<std::string> cleaned;
  std::atomic<int> blocked{0};
  void ran(const std::string& id) {
    std::lock_guard lk(mutex);
    executed.push_back(id);
  }
  std::vector<std::string> runs() {
    std::lock_guard lk(mutex);
    return executed;
  }
  std::size_t count(const std::string& id) {
    std::lock_guard lk(mutex);
    return std::count(executed.begin(), executed.end(), id);
  }
};

// Answers by its mode: "continue", "stop", "fail", "targets" (the data's "targets"), "block" (waits for
// deactivation).
class TestKind : public NodeExecutor {
 public:
  TestKind(std::shared_ptr<Recorder> rec, std::string mode) : rec_(std::move(rec)), mode_(std::move(mode)) {}
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    rec_->ran(ctx.node.id);
    if (mode_ == "stop") co_return NodeExecutionResult::Stop();
    if (mode_ == "fail") co_return fail("boom");
    if (mode_ == "targets") {
      std::vector<std::string> ids;
      for (const auto& t : ctx.node.data.at("targets")) ids.push_back(t.get<std::string>());
      co_return NodeExecutionResult::ExecuteTargets(std::move(ids));
    }
    if (mode_ == "block") {
      ++rec_->blocked;
      co_await ctx.stopped.cancelled();
      co_return NodeExecutionResult::Stop();
    }
    co_return NodeExecutionResult::Continue();
  }
  rt::Task<Result<NodeExecutionResult>> cleanup(const NodeExecutionContext& ctx) override {
    {
      std::lock_guard lk(rec_->mutex);
      rec_->cleaned.push_back(ctx.node.id);
    }
    co_return NodeExecutionResult::Stop();
  }

 private:
  std::shared_ptr<Recorder> rec_;
  std::string mode_;
};

class FakeFocusMonitor : public FocusMonitor {
 public:
  void start_monitoring(AppHandle&) override {
    running = true;
    ++starts;
  }
  void stop_monitoring() override {
    running = false;
    ++stops;
  }
  bool is_monitoring() const override { return running; }
  std::atomic<bool> running{false};
  std::atomic<int> starts{0}, stops{0};
};

inline Json node(const std::string& id, const std::string& type, Json data = Json::object()) {
  return Json{{"id", id}, {"type", type}, {"data", std::move(data)}, {"position", {{"x", 0}, {"y", 0}}}};
}
inline Json edge(const std::string& id, const std::string& source, const std::string& target) {
  return Json{{"id", id}, {"source", source}, {"target", target}};
}
inline Json instance(const std::string& id, bool active, Json nodes, Json edges = Json::array()) {
  return Json{{"id", id},         {"name", "Graph " + id}, {"last_modified", 1u}, {"is_active", active},
              {"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

// The application, its graph slots and commands, and the calls both engine fixtures make.
class ProcessorFixture : public ::testing::Test {
 public:
  kelvane::testing::FakeApp& app() { return *app_ptr; }
  CommandResult call(const std::string& name, Json args = Json::object()) { return app().invoke(name, std::move(args)); }
  std::shared_ptr<GraphProcessor> processor() {
    auto g = app().registry.get<GraphProcessorSlot>().lock();
    return g && **g ? ***g : nullptr;
  }
  // Activates and sends the graphs, then waits until the loop runs.
  void start(Json instances) {
    ASSERT_TRUE(call("activate_graph"));
    auto sent = call("update_multi_instance_graph", {{"multiGraph", {{"instances", std::move(instances)}}}});
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(kelvane::testing::eventually([&] { return processor()->is_active(); }));
  }
  Result<void> trigger(const std::string& instance_id, const std::string& node_id) {
    return processor()->send_trigger_node_event(instance_id, node_id);
  }

  std::shared_ptr<kelvane::testing::FakeApp> app_ptr;
  std::shared_ptr<Recorder> rec;

 protected:
  // A fresh application with the recorder; the slots come from `install`.
  void make_app() {
    // Detached work may outlive one test by a moment; the application lives until the process ends.
    app_ptr = std::make_shared<kelvane::testing::FakeApp>();
    kelvane::testing::keep_until_exit(app_ptr);
    rec = std::make_shared<Recorder>();
  }
  // The slots and commands as start-up registers them.
  void install(ProcessorOptions options, std::shared_ptr<FakeFocusMonitor> monitor) {
    app().registry.manage(std::make_shared<ProcessorOptions>(std::move(options)));
    app().registry.manage(std::make_shared<GraphProcessorSlot>());
    app().registry.manage(std::make_shared<WindowsFocusMonitorSlot>(std::in_place, std::move(monitor)));
    register_commands(app().commands);
  }
};

class GraphTest : public ProcessorFixture {
 public:
  void SetUp() override {
    make_app();
    focus = std::make_shared<FakeFocusMonitor>();
    auto r = rec;
    ProcessorOptions options;
    options.work_rate.busy_limit = kUntimed;
    options.register_kinds = [r](NodeRegistry& reg) {
      for (std::string mode : {"continue", "stop", "fail", "targets", "block"})
        reg.register_kind("test-" + mode, std::make_shared<TestKind>(r, mode));
    };
    install(std::move(options), focus);
  }
  void TearDown() override { (void)app().invoke("deactivate_graph"); }

  std::vector<std::string> edges_seen() {
    std::vector<std::string> out;
    for (const auto& e : app().emitted("graph_edge_triggered")) out.push_back(e.payload["edgeId"]);
    return out;
  }

  std::shared_ptr<FakeFocusMonitor> focus;
};

}  // namespace kelvane::graph::testing
