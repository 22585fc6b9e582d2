/*
 * Keeps the table from command name to handler and runs calls through it. dispatch looks up the
 * entry, then either runs its inline handler on the caller's thread or moves the call into a
 * shared Invocation and spawns a detached task for its task handler. Both paths turn a thrown
 * std::exception into a failed result, so a known name gets exactly one answer. A duplicate name
 * is fatal when it is added, and each spawned task keeps a pointer into the table's entry.
 */
#include "shell/command_table.h"

#include <algorithm>

#include "common/fatal.h"

namespace kelvane {
namespace {

// The call's own copy for the task. The CommandContext built from it holds only a view of name and
// a reference to args, so both must stay alive across every suspension of the handler.
struct Invocation {
  std::string name;
  Json args;
  AppHandle& app;
  CommandTable::Answer answer;
};

rt::Task<void> run_task(std::shared_ptr<Invocation> inv, const CommandTable::TaskHandler* handler) {
  CommandResult result;
  try {
    result = co_await (*handler)(CommandContext{inv->name, inv->args, inv->app});
  } catch (const std::exception& e) {
    result = fail(e.what());
  }
  inv->answer(std::move(result));
}

}  // namespace

void CommandTable::add(std::string name, TaskHandler handler) {
  if (entries_.contains(name)) fatal(fmt::format("command `{}` registered twice", name));
  entries_.emplace(std::move(name), Entry{std::move(handler), nullptr});
}

void CommandTable::add_inline(std::string name, InlineHandler handler) {
  if (entries_.contains(name)) fatal(fmt::format("command `{}` registered twice", name));
  entries_.emplace(std::move(name), Entry{nullptr, std::move(handler)});
}

bool CommandTable::dispatch(AppHandle& app, std::string name, Json args, Answer answer) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  if (it->second.inline_handler) {
    CommandResult r;
    try {
      r = it->second.inline_handler(CommandContext{name, args, app});
    } catch (const std::exception& e) {
      r = fail(e.what());
    }
    answer(std::move(r));
    return true;
  }
  auto inv = std::make_shared<Invocation>(Invocation{std::move(name), std::move(args), app, std::move(answer)});
  // The table outlives every command: it is built once at start-up and never changed after.
  rt::spawn(run_task(std::move(inv), &it->second.task));
  return true;
}

bool CommandTable::contains(std::string_view name) const { return entries_.contains(std::string(name)); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kelvane
