/*
 * Implements the six keyboard-shortcut commands and registers them by name in the command table.
 * Each command locks the shared manager slot and checks that a manager is present before
 * forwarding to it. Start is the only command that fills the slot, and it does so only once a
 * processor is present. The other commands fail with a fixed message while the slot is empty,
 * except the running query, which answers false.
 */
#include "graph_keyboard/commands.h"

#include <fmt/format.h>

#include "graph/slots.h"
#include "graph_keyboard/keyboard_manager.h"
#include "graph_keyboard/poller_source.h"
#include "graph_keyboard/processor_target.h"

namespace kelvane::graph_keyboard {
namespace {

using graph::GraphKeyboardManager;
using graph::GraphKeyboardManagerSlot;
using graph::GraphProcessorSlot;

// Reply text for every command that needs an existing manager, apart from the running query.
constexpr std::string_view kNotInitialized = "Graph keyboard manager not initialized";

std::string lock_failed(const std::string& error) { return fmt::format("Failed to lock keyboard manager: {}", error); }

// Turns a manager call's outcome into a command reply: its error text as a failure, otherwise a
// plain completion with no value.
CommandResult as_command_result(const Result<void>& r) {
  if (!r) return fail(r.error());
  return done();
}

// The manager slot stays locked for the whole command, so two concurrent starts cannot both find
// it empty and create two managers.
rt::Task<CommandResult> start_graph_keyboard_listener(CommandContext ctx) {
  auto manager = ctx.state<GraphKeyboardManagerSlot>()->lock();
  if (!manager) co_return fail(lock_failed(manager.error()));
  if (!**manager) {
    // The target wraps the processor slot, not the processor in it. This check only blocks
    // creating the manager while no processor exists yet.
    auto processor = std::make_shared<graph::ProcessorSlotTarget>(ctx.state<GraphProcessorSlot>());
    auto has = processor->has_processor();
    if (!has) co_return fail(fmt::format("Failed to lock processor: {}", has.error()));
    if (!*has) co_return fail("Graph processor must be initialized before starting keyboard listener");
    **manager = std::make_shared<GraphKeyboardManager>(ctx.app, processor, graph::poller_factory_of(ctx.app));
  }
  // Starting an existing manager is a no-op while it already runs, because `start` returns early
  // when the flag is set.
  co_return as_command_result((***manager)->start());
}

rt::Task<CommandResult> stop_graph_keyboard_listener(CommandContext ctx) {
  auto manager = ctx.state<GraphKeyboardManagerSlot>()->lock();
  if (!manager) co_return fail(lock_failed(manager.error()));
  if (!**manager) co_return fail(std::string(kNotInitialized));
  co_return as_command_result((***manager)->stop());
}

// An empty slot is a valid "not running" answer here, not an error.
rt::Task<CommandResult> is_graph_keyboard_listener_running(CommandContext ctx) {
  auto manager = ctx.state<GraphKeyboardManagerSlot>()->lock();
  if (!manager) co_return fail(lock_failed(manager.error()));
  if (!**manager) co_return answer(false);
  auto running = (***manager)->is_running();
  if (!running) co_return fail(running.error());
  co_return answer(*running);
}

// Arguments are read in order, and the first one that cannot be read ends the command with its
// error before the slot is locked.
rt::Task<CommandResult> register_graph_keyboard_shortcut(CommandContext ctx) {
  auto node_id = ctx.arg<std::string>("nodeId");
  if (!node_id) co_return fail(node_id.error());
  auto instance_id = ctx.arg<std::string>("instanceId");
  if (!instance_id) co_return fail(instance_id.error());
  auto shortcut = ctx.arg<std::string>("shortcutKey");
  if (!shortcut) co_return fail(shortcut.error());
  // The flag is optional, so an absent `isContinuous` registers a one-shot binding.
  auto continuous = ctx.arg<std::optional<bool>>("isContinuous");
  if (!continuous) co_return fail(continuous.error());
  auto manager = ctx.state<GraphKeyboardManagerSlot>()->lock();
  if (!manager) co_return fail(lock_failed(manager.error()));
  if (!**manager) co_return fail(std::string(kNotInitialized));
  co_return as_command_result(
      (***manager)->register_shortcut(*node_id, *instance_id, *shortcut, continuous->value_or(false)));
}

// Every combination bound to this node and instance pair is removed, and each one is logged.
rt::Task<CommandResult> unregister_graph_keyboard_shortcut(CommandContext ctx) {
  auto node_id = ctx.arg<std::string>("nodeId");
  if (!node_id) co_return fail(node_id.error());
  auto instance_id = ctx.arg<std::string>("instanceId");
  if (!instance_id) co_return fail(instance_id.error());
  auto manager = ctx.state<GraphKeyboardManagerSlot>()->lock();
  if (!manager) co_return fail(lock_failed(manager.error()));
  if (!**manager) co_return fail(std::string(kNotInitialized));
  co_return as_command_result((***manager)->unregister_shortcut(*node_id, *instance_id));
}

rt::Task<CommandResult> clear_all_graph_keyboard_shortcuts(CommandContext ctx) {
  auto manager = ctx.state<GraphKeyboardManagerSlot>()->lock();
  if (!manager) co_return fail(lock_failed(manager.error()));
  if (!**manager) co_return fail(std::string(kNotInitialized));
  co_return as_command_result((***manager)->clear_all_shortcuts());
}

}  // namespace

// These strings are the names the page invokes. Registering a name twice depends on the table's
// `add` behaviour.
void register_commands(CommandTable& table) {
  table.add("start_graph_keyboard_listener", start_graph_keyboard_listener);
  table.add("stop_graph_keyboard_listener", stop_graph_keyboard_listener);
  table.add("is_graph_keyboard_listener_running", is_graph_keyboard_listener_running);
  table.add("register_graph_keyboard_shortcut", register_graph_keyboard_shortcut);
  table.add("unregister_graph_keyboard_shortcut", unregister_graph_keyboard_shortcut);
  table.add("clear_all_graph_keyboard_shortcuts", clear_all_graph_keyboard_shortcuts);
}

}  // namespace kelvane::graph_keyboard
