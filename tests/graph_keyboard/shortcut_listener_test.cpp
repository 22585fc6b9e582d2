#include "graph_keyboard/shortcut_listener.h"

#include <gtest/gtest.h>

#include "graph_keyboard/fake_target.h"
#include "platform/keyboard/virtual_keys.h"
#include "support/log_capture.h"

using namespace kelvane;
using namespace kelvane::graph;
namespace vk = kelvane::platform::vk;
using std::chrono::milliseconds;
using Sent = kelvane::testing::FakeShortcutTarget::Sent;

namespace {

const auto kCtrl = vk::kLControl;
const auto kShift = vk::kLShift;
const auto kA = vk::letter('A');
const auto kB = vk::letter('B');

class ShortcutListenerTest : public ::testing::Test {
 protected:
  ShortcutListenerTest()
      : target(std::make_shared<kelvane::testing::FakeShortcutTarget>()),
        parts{std::make_shared<sync::Mutex<ShortcutTable>>(), std::make_shared<sync::Mutex<ContinuousTriggers>>(),
              target},
        listener(parts, at(0)) {}

  static Instant at(int ms) { return Instant{} + std::chrono::hours(1) + milliseconds(ms); }
  void bind(const std::string& shortcut, const std::string& node, bool continuous = false,
            const std::string& instance = "i1") {
    (*parts.shortcuts->lock())->bind(shortcut, GraphShortcut{node, instance, continuous});
  }
  // One turn every 5 ms from `from` up to `to` with the same keys held.
  void hold(const platform::KeyList& keys, int from, int to) {
    for (int t = from; t <= to; t += 5) listener.turn(keys, at(t));
  }
  std::vector<std::string> held() {
    std::vector<std::string> out;
    for (const auto& [combo, _] : **parts.continuous->lock()) out.push_back(combo);
    return out;
  }

  kelvane::testing::LogCapture logs;
  std::shared_ptr<kelvane::testing::FakeShortcutTarget> target;
  ListenerParts parts;
  ShortcutListener listener;
};

TEST_F(ShortcutListenerTest, PressFiresOnceAndHoldingSendsNothingMore) {
  bind("Ctrl+A", "n1");
  hold({kCtrl}, 20, 30);
  EXPECT_EQ(target->count(), 0u);
  hold({kCtrl, kA}, 40, 400);
  EXPECT_EQ(target->sent(), (std::vector<Sent>{{"n1", "i1"}}));
  EXPECT_TRUE(logs.contains("Shortcut triggered: Ctrl+A (continuous: false)"));
  EXPECT_TRUE(held().empty());
}

TEST_F(ShortcutListenerTest, ModifierOrderDoesNotMatterButLetterCaseDoes) {
  bind("Ctrl+Shift+A", "ordered");
  bind("Ctrl+a", "lower");
  hold({kA, kShift, kCtrl}, 20, 30);
  EXPECT_EQ(target->sent(), (std::vector<Sent>{{"ordered", "i1"}}));
  EXPECT_TRUE(logs.contains("Shortcut triggered: Shift+Ctrl+A (continuous: false)"));
}

TEST_F(ShortcutListenerTest, OneCombinationFiresEveryBindingAndRebindingReplacesOnlyTheSameNode) {
  bind("Ctrl+A", "n1", false, "i1");
  bind("Ctrl+A", "n2", false, "i1");
  bind("Ctrl+A", "n1", false, "i2");
  bind("Shift+Ctrl+A", "n1", false, "i1");  // the same node on another combination
  bind("Ctrl+A", "n2", false, "i1");        // again: replaces, no second event
  hold({kCtrl, kA}, 20, 30);
  EXPECT_EQ(target->sent(), (std::vector<Sent>{{"n1", "i1"}, {"n2", "i1"}, {"n1", "i2"}}));
}

TEST_F(ShortcutListenerTest, OnlyTheFirstMainKeyCountsSoAddingOneFiresAgain) {
  bind("A", "a");
  bind("Ctrl+A", "ctrl-a");
  hold({kA, kB}, 20, 20);
  EXPECT_EQ(target->sent(), (std::vector<Sent>{{"a", "i1"}}));
  target->clear();
  hold({kCtrl, kA}, 40, 40);
  hold({kCtrl, kA, kB}, 60, 60);  // B is new; the combination is still Ctrl+A
  EXPECT_EQ(target->sent(), (std::vector<Sent>{{"ctrl-a", "i1"}, {"ctrl-a", "i1"}}));
}

TEST_F(ShortcutListenerTest, ReleasingIntoAnotherBoundCombinationDoesNotFire) {
  bind("Ctrl+A", "ctrl-a");
  hold({kShift, kCtrl, kA}, 20, 40);
  hold({kCtrl, kA}, 60, 80);
  EXPECT_EQ(target->count(), 0u);
}

TEST_F(ShortcutListenerTest, ChangesInsideTheGateWaitOrVanish) {
  bind("A", "a");
  bind("B", "b");
  // Within 16 ms of the start: not handled yet, taken up once the gate has passed.
  listener.turn({kA}, at(10));
  EXPECT_EQ(target->count(), 0u);
  listener.turn({kA}, at(16));
  EXPECT_EQ(target->sent(), (std::vector<Sent>{{"a", "i1"}}));
  // A tap of B that is gone again before 16 ms after the last change is never seen.
  listener.turn({kA, kB}, at(20));
  listener.turn({kB}, at(25));
  listener.turn({kA}, at(31));
  hold({kA}, 35, 100);
  EXPECT_EQ(target->sent(), (std::vector<Sent>{{"a", "i1"}}));
}

TEST_F(ShortcutListenerTest, ContinuousRepeatsEvery100msWhileExactlyHeld) {
  bind("Ctrl+A", "n1", true);
  hold({kCtrl, kA}, 20, 370);  // pressed at 20 ms, held for 350 ms
  EXPECT_EQ(target->count(), 4u);  // at 20, 120, 220, 320
  EXPECT_EQ(held(), (std::vector<std::string>{"Ctrl+A"}));
  hold({kCtrl, kA, kShift}, 375, 600);  // no longer exactly Ctrl+A: no repeat
  EXPECT_EQ(target->count(), 4u);
  hold({kCtrl, kA}, 605, 605);  // exactly Ctrl+A again, long after its last firing
  EXPECT_EQ(target->count(), 5u);
  hold({kCtrl}, 625, 900);
  EXPECT_EQ(target->count(), 5u);
  EXPECT_TRUE(held().empty());
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Stopped continuous trigger: Ctrl+A"));
}

TEST_F(ShortcutListenerTest, ReleaseEndsRepeatAndUnboundHeldEntriesStopFiring) {
  bind("Ctrl+A", "n1", true);
  hold({kCtrl, kA}, 20, 20);
  hold({kCtrl}, 40, 300);
  EXPECT_EQ(target->count(), 1u);
  EXPECT_TRUE(held().empty());
  hold({kCtrl, kA}, 320, 320);
  (*parts.shortcuts->lock())->clear();  // clearing leaves the held entry; it no longer fires
  hold({kCtrl, kA}, 325, 600);
  EXPECT_EQ(target->count(), 2u);
}

TEST_F(ShortcutListenerTest, NoProcessorPrintsTheMatchSendsNothingAndRecordsNoRepeat) {
  bind("Ctrl+A", "n1", true);
  target->set_present(false);
  hold({kCtrl, kA}, 20, 300);
  EXPECT_EQ(target->count(), 0u);
  EXPECT_TRUE(logs.contains("Shortcut triggered: Ctrl+A (continuous: true)"));
  EXPECT_TRUE(held().empty());
}

TEST_F(ShortcutListenerTest, FailedSendsGoToStandardErrorAndRepeatIsRetried) {
  bind("Ctrl+A", "n1", true);
  hold({kCtrl, kA}, 20, 20);
  target->set_closed(true);
  hold({kCtrl, kA}, 25, 130);
  EXPECT_EQ(target->count(), 1u);
  auto err = logs.err();
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.front(),
            "[GraphKeyboardManager] Failed to trigger continuous node: Failed to send keyboard shortcut event: channel closed");
  target->set_closed(false);
  listener.turn({kCtrl, kA}, at(135));  // the old instant was kept: fires at once
  EXPECT_EQ(target->count(), 2u);

  bind("B", "b");
  target->set_closed(true);
  hold({kB}, 200, 200);
  EXPECT_EQ(logs.err().back(),
            "[GraphKeyboardManager] Failed to trigger node: Failed to send keyboard shortcut event: channel closed");
}

TEST_F(ShortcutListenerTest, PoisonedTablesSkipTheirStepAndNoUnmatchedCombinationIsLogged) {
  hold({kCtrl, vk::letter('P')}, 20, 40);  // bound to nothing
  for (const auto& line : logs.out()) EXPECT_EQ(line.find("Ctrl+P"), std::string::npos) << line;
  bind("A", "a");
  parts.shortcuts->poison_for_test();
  hold({kA}, 60, 80);
  EXPECT_EQ(target->count(), 0u);
}

}  // namespace
