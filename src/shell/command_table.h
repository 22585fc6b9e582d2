#pragma once
// The command surface: a table from command name to handler that each module fills with its own
// commands (`register_commands(CommandTable&)` beside its handlers). A handler reads its arguments
// with `ctx.arg<T>("key")`, returns early with the exact error text, does the work, returns its result.
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/record.h"
#include "common/result.h"
#include "common/runtime.h"
#include "shell/app_handle.h"

namespace kelvane {

using CommandResult = Result<OJson>;

struct CommandContext {
  std::string_view name;
  const Json& args;
  AppHandle& app;

  // One JSON argument, read by its key. A missing key is an error unless T is optional; extra keys
  // are ignored.
  template <class T>
  Result<T> arg(std::string_view key) const {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(key);
      if (it != args.end()) value = &*it;
    }
    if (!value) {
      if constexpr (rec::is_optional_v<T>)
        return T{};
      else
        return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, name,
                                name, key));
    }
    auto r = rec::read<T>(*value);
    if (!r) return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, name, r.error()));
    return r;
  }

  template <class T>
  std::shared_ptr<T> state() const {
    return app.states().shared<T>();
  }
};

// The success value of a command with nothing to answer.
inline CommandResult done() { return OJson(nullptr); }

template <class T>
CommandResult answer(const T& value) {
  if constexpr (std::is_same_v<T, OJson>)
    return value;
  else
    return rec::write(value);
}

class CommandTable {
 public:
  using Answer = std::function<void(CommandResult)>;
  using TaskHandler = std::function<rt::Task<CommandResult>(CommandContext)>;
  using InlineHandler = std::function<CommandResult(CommandContext)>;

  // A command whose body runs as its own detached task.
  void add(std::string name, TaskHandler handler);
  // A command answered on the caller's thread before dispatch returns.
  void add_inline(std::string name, InlineHandler handler);

  // Answers through `answer` exactly once and returns true for a known name; returns false and
  // drops the call for any other (the shell then answers "Command {} not found").
  bool dispatch(AppHandle& app, std::string name, Json args, Answer answer) const;

  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    TaskHandler task;
    InlineHandler inline_handler;
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace kelvane
