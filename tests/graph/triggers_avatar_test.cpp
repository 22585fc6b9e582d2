// The avatar, foreground-window and direct variants through the running engine: which nodes are asked,
// which fire, what they get written into their data and what the page is told.
#include <gtest/gtest.h>

#include <set>

#include "graph/event_handlers/kind_decisions.h"
#include "graph_fixture.h"
#include "support/fake_clock.h"

namespace kelvane::graph::testing {
namespace {

using kelvane::testing::eventually;
using kelvane::testing::LogCapture;

// Records every decision it is asked for; answers from the node's data ("decide": true/false for a
// model, "above": fires when the new value is above it for a parameter).
struct DecisionLog {
  // Guards asked, because decisions may be recorded by the engine while the test thread reads them
  // through all().
  std::mutex mutex;
  std::vector<std::string> asked;
  void add(std::string s) {
    std::lock_guard lk(mutex);
    asked.push_back(std::move(s));
  }
  // Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
  std::vector<std::string> all() {
    std::lock_guard lk(mutex);
    return asked;
  }
};

// When registered for the model-loaded and parameter types, this still runs like a TestKind with
// the "continue" outcome. Each decision call logs its arguments as text before answering, so tests
// can check which nodes were asked and in what order.
class DecidingKind : public TestKind, public ModelLoadedDecision, public ParameterChangeDecision {
 public:
  DecidingKind(std::shared_ptr<Recorder> rec, std::shared_ptr<DecisionLog> log)
      : TestKind(std::move(rec), "continue"), log_(std::move(log)) {}
  // Logs node:loaded:model, for example "yes:true:X", and fires only when the node's data has
  // decide set to true; a missing key counts as false.
  bool should_trigger(const NodeExecutionContext& ctx, bool loaded, const std::string& model_id) override {
    log_->add(fmt::format("{}:{}:{}", ctx.node.id, loaded, model_id));
    return ctx.node.data.value("decide", false);
  }
  // Logs node:name:old->new, for example "p1:Foo:0.2->0.7", and fires when the new value exceeds
  // the node's above value, which is 0.5 when absent. So 0.7 fires and 0.3 does not.
  bool should_trigger(const NodeExecutionContext& ctx, const std::string& name, double old_value,
                      double new_value) override {
    log_->add(fmt::format("{}:{}:{}->{}", ctx.node.id, name, old_value, new_value));
    return new_value > ctx.node.data.value("above", 0.5);
  }

 private:
  std::shared_ptr<DecisionLog> log_;
};

// Builds on GraphTest with kind registration, a sentinel-based wait and views of the recorder that
// leave the sentinel out.
class TriggerTest : public GraphTest {
 public:
  // Kinds under the real type ids, so the handlers see what start-up would give them. The model
  // kind decides for itself only when `model_decides` is set; the parameter kind always does.
  void use_kinds(bool model_decides, bool parameter_kind = true) {
    // Copies of the shared pointers are captured, so the registration callback holds the recorder
    // and the decision log itself.
    auto r = rec;
    auto d = decisions;
    // Every test here sets this callback before calling start.
    app().registry.get<ProcessorOptions>().register_kinds = [r, d, model_decides, parameter_kind](NodeRegistry& reg) {
      reg.register_kind("test-continue", std::make_shared<TestKind>(r, "continue"));
      for (std::string kind : {"mox-hotkey-trigger", "mox-face-tracking-trigger", "windows-focus-trigger"})
        reg.register_kind(kind, std::make_shared<TestKind>(r, "continue"));
      // Without model_decides, the model-loaded type gets a plain TestKind, so whether a node
      // fires depends only on the engine's targetModelId rule.
      if (model_decides)
        reg.register_kind("mox-model-loaded-trigger", std::make_shared<DecidingKind>(r, d));
      else
        reg.register_kind("mox-model-loaded-trigger", std::make_shared<TestKind>(r, "continue"));
      // Leaving this kind out lets a test see what becomes of parameter triggers when nothing is
      // registered for their type.
      if (parameter_kind) reg.register_kind("mox-parameter-trigger", std::make_shared<DecidingKind>(r, d));
    };
  }
  // Sends a sentinel node through the loop and waits for it: every event sent before has been handled.
  void drain() {
    // Counting first makes drain reusable: it waits for the count to rise past its earlier value,
    // not to reach a fixed number.
    auto before = rec->count("sentinel");
    ASSERT_TRUE(trigger("S", "sentinel"));
    ASSERT_TRUE(eventually([&] { return rec->count("sentinel") > before; }));
  }
  // A multiset, because one node may run more than once and the order of runs across instances is
  // not compared.
  std::multiset<std::string> ran_except_sentinel() {
    std::multiset<std::string> out;
    for (auto& id : rec->runs())
      if (id != "sentinel") out.insert(id);
    return out;
  }
  // Clears only the executed runs, under the recorder's own mutex; the decision log and any log
  // capture are kept.
  void reset() {
    std::lock_guard lk(rec->mutex);
    rec->executed.clear();
  }
  // Active instance S with a single test-continue node named sentinel, which is the node drain
  // triggers.
  static Json sentinel_instance() { return instance("S", true, Json::array({node("sentinel", "test-continue")})); }

  std::shared_ptr<DecisionLog> decisions = std::make_shared<DecisionLog>();
};

// Only h1, h2 and h7 fire for "abc". h3 differs in case, h4 holds a number, h6 is of another type
// and h5 sits in inactive instance C. Three nodes across A and B give the counts in the log line.
TEST_F(TriggerTest, HotkeyFiresExactIdsInActiveInstancesOnly) {
  use_kinds(false);
  start(Json::array({instance("A", true,
                              Json::array({node("h1", "mox-hotkey-trigger", {{"moxHotkeyId", "abc"}}),
                                           node("h3", "mox-hotkey-trigger", {{"moxHotkeyId", "ABC"}}),
                                           node("h4", "mox-hotkey-trigger", {{"moxHotkeyId", 5}}),
                                           node("h6", "test-continue", {{"moxHotkeyId", "abc"}})})),
                     instance("B", true,
                              Json::array({node("h2", "mox-hotkey-trigger", {{"moxHotkeyId", "abc"}}),
                                           node("h7", "mox-hotkey-trigger", {{"moxHotkeyId", "abc"}})})),
                     instance("C", false, Json::array({node("h5", "mox-hotkey-trigger", {{"moxHotkeyId", "abc"}})})),
                     sentinel_instance()}));
  LogCapture logs;
  // An id that matches no node must log nothing about the hotkey; drain makes sure the event was
  // handled before the log is read.
  ASSERT_TRUE(processor()->send_mox_hotkey_event("zzz"));
  drain();
  for (const auto& line : logs.out()) EXPECT_EQ(line.find("MOX hotkey"), std::string::npos) << line;

  ASSERT_TRUE(processor()->send_mox_hotkey_event("abc"));
  // Waiting for three runs and then draining ensures that no fourth node fires late before the
  // multiset is compared.
  ASSERT_TRUE(eventually([&] { return ran_except_sentinel().size() >= 3; }));
  EXPECT_TRUE(logs.contains("[GraphProcessor] MOX hotkey triggered 3 nodes across 2 active instances"));
  drain();
  EXPECT_EQ(ran_except_sentinel(), (std::multiset<std::string>{"h1", "h2", "h7"}));
}

// A node with no targetModelId, or an empty one, fires for any loaded model; x fires only for X;
// nothing fires on unload. Each of the three trigger nodes still gets a met or not met log line in
// every case.
TEST_F(TriggerTest, ModelLoadedFollowsTheTargetModelRule) {
  use_kinds(false);
  start(Json::array({instance("A", true,
                              Json::array({node("any", "mox-model-loaded-trigger"),
                                           node("empty", "mox-model-loaded-trigger", {{"targetModelId", ""}}),
                                           node("x", "mox-model-loaded-trigger", {{"targetModelId", "X"}})})),
                     sentinel_instance()}));
  struct Case {
    bool loaded;
    std::string model;
    std::multiset<std::string> fired;
  };
  for (const auto& c : std::vector<Case>{{true, "X", {"any", "empty", "x"}}, {true, "Y", {"any", "empty"}},
                                         {false, "X", {}}}) {
    SCOPED_TRACE(c.model + (c.loaded ? " loaded" : " unloaded"));
    reset();
    LogCapture logs;
    ASSERT_TRUE(processor()->send_mox_model_loaded_event(c.loaded, "Model " + c.model, c.model));
    // For the unload case the wait passes at once because nothing is expected; the drain that
    // follows is what confirms no node ran.
    ASSERT_TRUE(eventually([&] { return ran_except_sentinel().size() >= c.fired.size(); }));
    drain();
    EXPECT_EQ(ran_except_sentinel(), c.fired);
    EXPECT_TRUE(logs.contains(fmt::format("[GraphProcessor] Processing MOX model {} event for 3 trigger nodes (model: Model {})",
                                          c.loaded ? "loaded" : "unloaded", c.model)));
    for (std::string id : {"any", "empty", "x"})
      EXPECT_TRUE(logs.contains(fmt::format("trigger criteria {} for node: {} (model: Model {}, loaded: {})",
                                            c.fired.contains(id) ? "met" : "not met", id, c.model, c.loaded)));
  }
}

// When the kind decides, its answer replaces the targetModelId rule. no targets X and the event is
// for X, yet it does not fire because its data lacks decide. The decision log shows both nodes
// were asked, in node order.
TEST_F(TriggerTest, ModelLoadedAsksTheKindWhenItDecides) {
  use_kinds(true);
  start(Json::array({instance("A", true,
                              Json::array({node("yes", "mox-model-loaded-trigger", {{"decide", true}}),
                                           node("no", "mox-model-loaded-trigger", {{"targetModelId", "X"}})})),
                     sentinel_instance()}));
  ASSERT_TRUE(processor()->send_mox_model_loaded_event(true, "Model X", "X"));
  ASSERT_TRUE(eventually([&] { return ran_except_sentinel().size() >= 1; }));
  drain();
  EXPECT_EQ(ran_except_sentinel(), (std::multiset<std::string>{"yes"}));
  EXPECT_EQ(decisions->all(), (std::vector<std::string>{"yes:true:X", "no:true:X"}));
}

// plain has no settings, is logged as type face with trigger both, and fires in every case.
// hand_found fires whenever either hand is reported, right_found only when the right hand is, and
// any_lost only when face and both hands are all reported absent.
TEST_F(TriggerTest, TrackingTypeAndTriggerOnDecide) {
  use_kinds(false);
  auto t = [](const std::string& id, Json data) { return node(id, "mox-face-tracking-trigger", std::move(data)); };
  start(Json::array({instance("A", true,
                              Json::array({t("plain", Json::object()),
                                           t("left_lost", {{"trackingType", "left_hand"}, {"triggerOn", "lost"}}),
                                           t("hand_found", {{"trackingType", "any_hand"}, {"triggerOn", "found"}}),
                                           t("odd_type", {{"trackingType", "Face"}, {"triggerOn", "found"}}),
                                           t("any_lost", {{"trackingType", "any"}, {"triggerOn", "lost"}}),
                                           t("right_found", {{"trackingType", "right_hand"}, {"triggerOn", "found"}}),
                                           t("face_lost", {{"trackingType", 3}, {"triggerOn", "lost"}})})),
                     sentinel_instance()}));
  struct Case {
    bool face, left, right;
    std::multiset<std::string> fired;
  };
  // "face_lost" has a non-text tracking type, which reads as "face".
  for (const auto& c : std::vector<Case>{
           {false, false, true, {"plain", "left_lost", "hand_found", "odd_type", "right_found", "face_lost"}},
           {true, true, false, {"plain", "hand_found", "odd_type"}},
           {false, false, false, {"plain", "left_lost", "odd_type", "any_lost", "face_lost"}}}) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.face, c.left, c.right));
    reset();
    LogCapture logs;
    ASSERT_TRUE(processor()->send_mox_tracking_status_changed_event(c.face, c.left, c.right));
    ASSERT_TRUE(eventually([&] { return ran_except_sentinel().size() >= c.fired.size(); }));
    drain();
    EXPECT_EQ(ran_except_sentinel(), c.fired);
    EXPECT_TRUE(logs.contains(fmt::format("[GraphProcessor] Processing MOX face tracking status change for 7 trigger "
                                          "nodes (face: {}, left: {}, right: {})",
                                          c.face, c.left, c.right)));
    EXPECT_TRUE(logs.contains(fmt::format("criteria {} for node: plain (type: face, trigger: both)",
                                          c.fired.contains("plain") ? "met" : "not met")));
    EXPECT_TRUE(logs.contains(fmt::format("criteria {} for node: any_lost (type: any, trigger: lost)",
                                          c.fired.contains("any_lost") ? "met" : "not met")));
  }
}

// Only p1 is asked: p2 differs in case, p3 has no parameterId and p4 is in an inactive instance.
// The kind sees both changes with their old and new values, and p1 runs once, since 0.3 is not
// above the default 0.5.
TEST_F(TriggerTest, ParameterChangeAsksTheKindForExactNamesOnly) {
  use_kinds(false);
  start(Json::array({instance("A", true,
                              Json::array({node("p1", "mox-parameter-trigger", {{"parameterId", "Foo"}}),
                                           node("p2", "mox-parameter-trigger", {{"parameterId", "foo"}}),
                                           node("p3", "mox-parameter-trigger")})),
                     instance("B", false, Json::array({node("p4", "mox-parameter-trigger", {{"parameterId", "Foo"}})})),
                     sentinel_instance()}));
  LogCapture logs;
  ASSERT_TRUE(processor()->send_mox_parameter_value_changed_event("Foo", 0.2, 0.7));
  // The second event is sent only after the first has made p1 run, so the first decision is
  // already logged.
  ASSERT_TRUE(eventually([&] { return rec->count("p1") == 1; }));
  ASSERT_TRUE(processor()->send_mox_parameter_value_changed_event("Foo", 0.7, 0.3));
  drain();
  EXPECT_EQ(decisions->all(), (std::vector<std::string>{"p1:Foo:0.2->0.7", "p1:Foo:0.7->0.3"}));
  EXPECT_EQ(ran_except_sentinel(), (std::multiset<std::string>{"p1"}));
  // Parameter handling is expected to write no log line mentioning "MOX parameter".
  for (const auto& line : logs.out()) EXPECT_EQ(line.find("MOX parameter"), std::string::npos) << line;
}

// With no kind registered under mox-parameter-trigger, the matching node does not run.
TEST_F(TriggerTest, ParameterChangeWithoutARegisteredKindFiresNothing) {
  use_kinds(false, /*parameter_kind=*/false);
  start(Json::array({instance("A", true, Json::array({node("p1", "mox-parameter-trigger", {{"parameterId", "Foo"}})})),
                     sentinel_instance()}));
  ASSERT_TRUE(processor()->send_mox_parameter_value_changed_event("Foo", 0.2, 0.7));
  drain();
  // A second round through the loop gives a late run one more chance to appear before the empty
  // check.
  drain();
  EXPECT_TRUE(ran_except_sentinel().empty());
}

// Direct events name their node by id and run it whatever its type: n is a test kind and h a
// hotkey trigger with no id. The shortcut takes node then instance, while the trigger event takes
// instance then node.
TEST_F(TriggerTest, ManualAndShortcutEventsExecuteTheirNodeWhateverItsKind) {
  use_kinds(false);
  start(Json::array({instance("A", true, Json::array({node("n", "test-continue"), node("h", "mox-hotkey-trigger")})),
                     sentinel_instance()}));
  ASSERT_TRUE(processor()->send_keyboard_shortcut_event("n", "A"));
  ASSERT_TRUE(processor()->send_trigger_node_event("A", "h"));
  drain();
  EXPECT_EQ(ran_except_sentinel(), (std::multiset<std::string>{"n", "h"}));
}

// ---- foreground window ----

Json window(const std::string& process) {
  // A focus window record; these tests vary only the process name, and title and process id stay
  // fixed.
  return Json{{"process_name", process}, {"window_title", "t"}, {"process_id", 1}};
}

// Every focus test starts from the same graph: ten focus nodes in active I1, one in inactive I2,
// and the sentinel instance.
class FocusTriggerTest : public TriggerTest {
 public:
  void SetUp() override {
    TriggerTest::SetUp();
    use_kinds(false);
    auto f = [](const std::string& id, Json data) { return node(id, "windows-focus-trigger", std::move(data)); };
    // gain_B has no triggerMode and is reported with mode focus-gained. caps uses a differently
    // cased mode, which is refused. case_a targets lower-case a, which never fires for process A.
    start(Json::array(
        {instance("I1", true,
                  Json::array({f("gain_B", {{"targetApplication", "B"}}),
                               f("lost_A", {{"targetApplication", "A"}, {"triggerMode", "focus-lost"}}),
                               f("both_A", {{"targetApplication", "A"}, {"triggerMode", "both"}}),
                               f("both_B", {{"targetApplication", "B"}, {"triggerMode", "both"}}),
                               f("gain_C", {{"targetApplication", "C"}, {"triggerMode", "focus-gained"}}),
                               f("lost_C", {{"targetApplication", "C"}, {"triggerMode", "focus-lost"}}),
                               f("both_C", {{"targetApplication", "C"}, {"triggerMode", "both"}}),
                               f("no_target", {{"triggerMode", "both"}}),
                               f("caps", {{"targetApplication", "A"}, {"triggerMode", "Focus-Gained"}}),
                               f("case_a", {{"targetApplication", "a"}, {"triggerMode", "both"}})})),
         instance("I2", false, Json::array({f("inactive_B", {{"targetApplication", "B"}})})), sentinel_instance()}));
  }
  // Sends a focus change through the command, as the page or the monitor does, and waits until handled.
  void focus(Json previous, Json current) {
    // Goes through the command path instead of the processor; previousApp and currentApp are
    // window records or null.
    auto r = call("trigger_windows_focus_changed_in_graph", {{"previousApp", previous}, {"currentApp", current}});
    ASSERT_TRUE(r) << r.error();
    drain();
  }
  // Reads node data under the instance list lock, so it sees what the focus handler wrote back; it
  // returns null when no node has the id.
  Json data_of(const std::string& node_id) {
    auto g = processor()->instances()->lock();
    for (const auto& inst : **g)
      for (const auto& n : inst.nodes)
        if (n.id == node_id) return n.data;
    return nullptr;
  }
  // Node ids of each graph_windows_focus_triggered event emitted since the last clear, in emit
  // order.
  std::vector<std::string> announced() {
    std::vector<std::string> out;
    for (const auto& e : app().emitted("graph_windows_focus_triggered")) out.push_back(e.payload["nodeId"]);
    return out;
  }
};

// For A to B, gain_B, lost_A and the both-mode nodes for A and B fire. An unchanged window fires
// nothing. B to D fires only both_B, since nothing targets D. A null side counts as no window, so
// only the gained or the lost side fires. inactive_B never fires.
TEST_F(FocusTriggerTest, ChangesFireGainedLostAndBothByProcessName) {
  struct Case {
    Json previous, current;
    std::vector<std::string> fired;  // in node order
  };
  for (const auto& c : std::vector<Case>{{window("A"), window("B"), {"gain_B", "lost_A", "both_A", "both_B"}},
                                         {window("A"), window("A"), {}},
                                         {window("B"), window("D"), {"both_B"}},
                                         {nullptr, window("C"), {"gain_C", "both_C"}},
                                         {window("C"), nullptr, {"lost_C", "both_C"}},
                                         {nullptr, nullptr, {}}}) {
    SCOPED_TRACE(c.previous.dump() + " -> " + c.current.dump());
    reset();
    app().clear_emitted();
    focus(c.previous, c.current);
    EXPECT_EQ(announced(), c.fired);
    // Focus triggers are awaited in turn, so they have all run once the loop moved on.
    std::vector<std::string> ran;
    // Runs are compared as an ordered vector here, so they must match the announcement order as
    // well as the set.
    for (auto& id : rec->runs())
      if (id != "sentinel") ran.push_back(id);
    EXPECT_EQ(ran, c.fired);
  }
}

// Under a fixed clock, a firing node gets the new process name and an ISO 8601 timestamp with
// milliseconds and offset written into its data, while non-firing nodes are left untouched. Losing
// focus to no window writes the text None into the data but announces currentApp as null.
TEST_F(FocusTriggerTest, FiringNodesGetTheNewApplicationAndTheTime) {
  kelvane::testing::FakeClockScope clock(std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} +
                                         std::chrono::hours(5) + std::chrono::milliseconds(120));
  focus(window("A"), window("B"));
  auto gained = data_of("gain_B");
  EXPECT_EQ(gained["currentApplication"], "B");
  EXPECT_EQ(gained["lastFocusChange"], "2026-03-04T05:00:00.120+00:00");
  EXPECT_FALSE(data_of("gain_C").contains("currentApplication"));
  auto payload = app().emitted("graph_windows_focus_triggered").at(0).payload;
  EXPECT_EQ(payload, (Json{{"nodeId", "gain_B"},
                           {"instanceId", "I1"},
                           {"triggerMode", "focus-gained"},
                           {"previousApp", "A"},
                           {"currentApp", "B"}}));

  app().clear_emitted();
  focus(window("A"), nullptr);
  EXPECT_EQ(data_of("lost_A")["currentApplication"], "None");
  auto lost = app().emitted("graph_windows_focus_triggered").at(0).payload;
  EXPECT_EQ(lost["nodeId"], "lost_A");
  EXPECT_TRUE(lost["currentApp"].is_null());
}

// The log wording is fixed, including Some("B") and None for optional apps. The mode comparison is
// case-sensitive, so caps with Focus-Gained is reported as an unknown mode and does not trigger,
// and no_target is skipped.
TEST_F(FocusTriggerTest, PrintsItsWalkAndRefusesUnknownModes) {
  LogCapture logs;
  focus(window("A"), window("B"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Handling Windows focus change: A -> B"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Checking active instance: I1 with 10 nodes"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Skipping inactive instance: I2"));
  EXPECT_TRUE(logs.contains(
      "[GraphProcessor] Found Windows focus trigger node gain_B with target: Some(\"B\"), mode: focus-gained"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] ⚠️ Windows focus node no_target has no target application set, skipping"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Unknown trigger mode: Focus-Gained, trigger=false"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] ❌ Windows focus node will NOT trigger: caps (conditions not met)"));
  EXPECT_TRUE(logs.contains(
      "[GraphProcessor] Focus-gained evaluation: current=B, matches=true, different_prev=true, trigger=true"));
  EXPECT_TRUE(logs.contains(
      "[GraphProcessor] ✅ Windows focus node WILL TRIGGER: gain_B in instance: I1 (trigger: focus-gained, target: B)"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Updated Windows focus node gain_B with current app: Some(\"B\")"));
  EXPECT_FALSE(logs.contains("No matching Windows focus trigger nodes found"));

  // Z matches no target, so the walk ends with the no-match line.
  focus(nullptr, window("Z"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Handling Windows focus change: None -> Z"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] No matching Windows focus trigger nodes found"));
}

// With every emit failing, the failure is logged but gain_B and both_B still run once each.
TEST_F(FocusTriggerTest, AFailedAnnouncementStillRunsTheNode) {
  LogCapture logs;
  app().fail_all_emits("page gone");
  focus(window("D"), window("B"));
  // Emits are restored before the checks, so later emits in the fixture behave normally.
  app().fail_all_emits(std::nullopt);
  EXPECT_TRUE(logs.contains("[GraphProcessor] Failed to emit Windows focus trigger event: page gone"));
  EXPECT_EQ(rec->count("gain_B"), 1u);
  EXPECT_EQ(rec->count("both_B"), 1u);
}

}  // namespace
}  // namespace kelvane::graph::testing
