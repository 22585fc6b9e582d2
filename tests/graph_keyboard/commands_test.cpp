/*
 * Tests the graph keyboard commands added by register_commands on a FakeApp. The fixture puts the
 * keyboard manager slot, the processor slot and a poller source over a fake keyboard into the
 * app's registry, then invokes commands by name and compares their JSON text or error text.
 * QueuedProcessor keeps a processor's receiver in the test instead of an event loop, so what a key
 * press sends can be read directly. The cases cover refusal before the first start, argument and
 * lock errors, and one manager following whichever processor the slot holds over time.
 */
#include "graph_keyboard/commands.h"

#include "graph_keyboard/keyboard_manager.h"

#include <gtest/gtest.h>

#include "graph/executor.h"
#include "graph/slots.h"
#include "graph_keyboard/poller_source.h"
#include "platform/keyboard/fake_key_state_poller.h"
#include "platform/keyboard/virtual_keys.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

using namespace kelvane;
using namespace kelvane::graph;
namespace vk = kelvane::platform::vk;
using kelvane::testing::eventually;
using Shortcut = GraphEvent::KeyboardShortcut;
using Ids = std::pair<std::string, std::string>;

namespace {

// A processor in the slot without its event loop: what it would handle stays in its channel.
struct QueuedProcessor {
  std::shared_ptr<GraphProcessor> processor;
  // Optional so a test can reset it and close the channel, after which a send to this processor
  // fails with "channel closed".
  std::optional<rt::Receiver<GraphEvent>> events;

  // The next queued keyboard-shortcut event (node id, instance id); an error text when none comes.
  Result<Ids> next(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    // Blocks up to wait; a timeout gives the error "timed out" that the later comparison expects.
    auto r = rt::block_on(rt::with_timeout(events->recv(), wait));
    if (!r) return fail(r.error());
    // An empty receive means every sender has gone.
    if (!*r) return fail("channel ended");
    auto* e = std::get_if<Shortcut>(&(*r)->value);
    if (!e) return fail("another event");
    return std::pair{e->node_id, e->instance_id};
  }
};

// logs is declared first, so capture starts before anything else in the fixture and stays on for
// the whole test.
class GraphKeyboardCommandsTest : public ::testing::Test {
 protected:
  GraphKeyboardCommandsTest() {
    app.registry.manage(keyboard_slot);
    app.registry.manage(processor_slot);
    // The source opens through the fake keyboard, so opened() counts how often the listener opened
    // it.
    app.registry.manage(std::make_shared<KeyboardPollerSource>(KeyboardPollerSource{keyboard->opener()}));
    graph_keyboard::register_commands(app.commands);
  }
  ~GraphKeyboardCommandsTest() override {
    // After a test breaks the manager slot the lock fails and the stop is skipped; a stop error is
    // ignored.
    if (auto g = keyboard_slot->lock(); g && **g) (void)(***g)->stop();
  }
  // Success becomes its JSON text ("null", "true", "false") and failure its error text, so one
  // EXPECT_EQ checks either.
  std::string call(const std::string& name, Json args = Json::object()) {
    auto r = app.invoke(name, std::move(args));
    return r ? r->dump() : r.error();
  }
  Json reg(const char* node, const char* instance, const char* key, std::optional<Json> continuous = std::nullopt) {
    Json args{{"nodeId", node}, {"instanceId", instance}, {"shortcutKey", key}};
    // isContinuous is added only when given, so passing nullptr sends JSON null, which is accepted
    // as not continuous.
    if (continuous) args["isContinuous"] = *continuous;
    return args;
  }
  // Puts a new processor into the slot, as the graph's activation does.
  QueuedProcessor install_processor() {
    // The receiver stays with the test and no loop runs, so events wait in the channel until
    // next() reads them.
    auto [processor, receiver] = GraphProcessor::create(app);
    QueuedProcessor q{std::make_shared<GraphProcessor>(std::move(processor)), std::move(receiver)};
    **processor_slot->lock() = q.processor;
    return q;
  }
  void empty_processor_slot() { (*processor_slot->lock())->reset(); }
  // Presses, waits until the press was seen and released again.
  void tap(platform::KeyList keys, std::size_t triggered_lines) {
    keyboard->press(std::move(keys));
    ASSERT_TRUE(eventually([&] { return lines("Shortcut triggered") == triggered_lines; }));
    keyboard->release_all();
    ASSERT_TRUE(keyboard->wait_reads(10));  // well past the change gate
  }
  std::size_t lines(std::string_view text) {
    std::size_t n = 0;
    // A line counts once however often the text appears in it.
    for (const auto& line : logs.out()) n += line.find(text) != std::string::npos;
    return n;
  }

  kelvane::testing::LogCapture logs;
  std::shared_ptr<platform::FakeKeyboard> keyboard = platform::FakeKeyboard::create();
  std::shared_ptr<GraphKeyboardManagerSlot> keyboard_slot = std::make_shared<GraphKeyboardManagerSlot>();
  std::shared_ptr<GraphProcessorSlot> processor_slot = std::make_shared<GraphProcessorSlot>();
  kelvane::testing::FakeApp app;
};

// Before any start, commands that need the manager fail and the running query gives false. Start
// needs a processor in the slot, a broken processor slot is reported as a lock failure, and the
// keyboard is never opened.
TEST_F(GraphKeyboardCommandsTest, RefusedBeforeTheFirstStart) {
  const std::string none = "Graph keyboard manager not initialized";
  EXPECT_EQ(call("register_graph_keyboard_shortcut", reg("n1", "i1", "Ctrl+A")), none);
  EXPECT_EQ(call("unregister_graph_keyboard_shortcut", {{"nodeId", "n1"}, {"instanceId", "i1"}}), none);
  EXPECT_EQ(call("clear_all_graph_keyboard_shortcuts"), none);
  EXPECT_EQ(call("stop_graph_keyboard_listener"), none);
  EXPECT_EQ(call("is_graph_keyboard_listener_running"), "false");

  EXPECT_EQ(call("start_graph_keyboard_listener"),
            "Graph processor must be initialized before starting keyboard listener");
  processor_slot->poison_for_test();
  EXPECT_EQ(call("start_graph_keyboard_listener"),
            "Failed to lock processor: poisoned lock: another task failed inside");
  EXPECT_EQ(call("is_graph_keyboard_listener_running"), "false");
  EXPECT_EQ(keyboard->opened(), 0u);
}

TEST_F(GraphKeyboardCommandsTest, ArgumentsAndLockErrors) {
  auto processor = install_processor();
  EXPECT_EQ(call("start_graph_keyboard_listener"), "null");
  // Each argument error names the key and why it failed: missing, a string where a boolean is
  // needed, or an integer where a string is needed.
  EXPECT_EQ(call("register_graph_keyboard_shortcut", {{"nodeId", "n1"}, {"shortcutKey", "A"}}),
            "invalid args `instanceId` for command `register_graph_keyboard_shortcut`: command "
            "register_graph_keyboard_shortcut missing required key instanceId");
  EXPECT_EQ(call("register_graph_keyboard_shortcut", reg("n1", "i1", "A", "yes")),
            "invalid args `isContinuous` for command `register_graph_keyboard_shortcut`: invalid type: string "
            "\"yes\", expected a boolean");
  EXPECT_EQ(call("unregister_graph_keyboard_shortcut", {{"nodeId", "n1"}, {"instanceId", 3}}),
            "invalid args `instanceId` for command `unregister_graph_keyboard_shortcut`: invalid type: integer `3`, "
            "expected a string");
  EXPECT_EQ(call("register_graph_keyboard_shortcut", reg("n1", "i1", "A", nullptr)), "null");
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Registered shortcut: A for node: n1 (continuous: false)"));
  EXPECT_EQ(call("register_graph_keyboard_shortcut", reg("n2", "i1", "B")), "null");
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Registered shortcut: B for node: n2 (continuous: false)"));

  // Stopped before the slot breaks, so the fixture's own stop is not needed.
  EXPECT_EQ(call("stop_graph_keyboard_listener"), "null");
  // With the manager slot broken, each of the four commands reports the lock failure instead of
  // acting.
  keyboard_slot->poison_for_test();
  for (const char* name : {"start_graph_keyboard_listener", "stop_graph_keyboard_listener",
                           "is_graph_keyboard_listener_running", "clear_all_graph_keyboard_shortcuts"})
    EXPECT_EQ(call(name), "Failed to lock keyboard manager: poisoned lock: another task failed inside") << name;
}

TEST_F(GraphKeyboardCommandsTest, TheOneManagerFollowsWhateverProcessorTheSlotHolds) {
  auto first = install_processor();
  EXPECT_EQ(call("start_graph_keyboard_listener"), "null");
  // A second start while running succeeds and opens nothing more, as the count of 2 below shows.
  EXPECT_EQ(call("start_graph_keyboard_listener"), "null");
  EXPECT_EQ(call("is_graph_keyboard_listener_running"), "true");
  EXPECT_EQ(call("clear_all_graph_keyboard_shortcuts"), "null");
  EXPECT_EQ(call("register_graph_keyboard_shortcut", reg("n1", "i1", "Ctrl+Shift+A")), "null");
  tap({vk::kLControl, vk::kLShift, vk::letter('A')}, 1);
  // The press of the registered combination arrives as a keyboard-shortcut event for n1 in i1.
  EXPECT_EQ(first.next(), (Ids{"n1", "i1"}));

  EXPECT_EQ(call("stop_graph_keyboard_listener"), "null");
  EXPECT_EQ(call("stop_graph_keyboard_listener"), "null");
  EXPECT_EQ(call("is_graph_keyboard_listener_running"), "false");

  // The processor leaves the slot after the manager exists: starting again needs none, and a press
  // is matched but sent nowhere.
  empty_processor_slot();
  // Starting again needs no processor once the manager exists, and it opens the keyboard a second
  // time.
  EXPECT_EQ(call("start_graph_keyboard_listener"), "null");
  tap({vk::kLControl, vk::kLShift, vk::letter('A')}, 2);
  // The logged name puts Shift before Ctrl whatever the order in which the shortcut was
  // registered.
  EXPECT_TRUE(logs.contains("Shortcut triggered: Shift+Ctrl+A (continuous: false)"));

  // A processor that arrives later is reached without a restart; the old one got nothing more.
  auto second = install_processor();
  tap({vk::kLControl, vk::kLShift, vk::letter('A')}, 3);
  EXPECT_EQ(second.next(), (Ids{"n1", "i1"}));
  // The first processor's channel stays empty, so the short wait ends in the timeout error.
  EXPECT_EQ(first.next(std::chrono::milliseconds(20)), Result<Ids>(fail("timed out")));
  EXPECT_EQ(keyboard->opened(), 2u);

  // A processor whose loop has ended refuses the event; the listener says so and goes on.
  second.events.reset();
  tap({vk::kLControl, vk::kLShift, vk::letter('A')}, 4);
  EXPECT_TRUE(eventually([&] {
    return logs.contains(
        "[GraphKeyboardManager] Failed to trigger node: Failed to send keyboard shortcut event: channel closed");
  }));
  EXPECT_EQ(call("is_graph_keyboard_listener_running"), "true");

  EXPECT_EQ(call("unregister_graph_keyboard_shortcut", {{"nodeId", "n1"}, {"instanceId", "i1"}}), "null");
  // Unregistering logs the shortcut by the same normalized name as the press.
  EXPECT_TRUE(logs.contains("[GraphKeyboardManager] Unregistered shortcut: Shift+Ctrl+A for node: n1"));
}

}  // namespace
