// The page's door: one message text into Bridge::handle_message, as the window's script handler and the
// loopback WebSocket hand it over. Every registered command name is in the dictionary (read from the
// command table at start, so it cannot go stale). The handlers here read their arguments and echo them,
// so no message reaches a real subsystem (a launch, a file, a peer).
#include <string>

#include "../driver.h"
#include "../fuzz_app.h"
#include "common/json.h"
#include "lib.h"
#include "shell/acl.h"
#include "shell/bridge.h"

namespace kelvane {
namespace {

struct Door {
  StateRegistry states;
  CommandTable commands;
  Bridge bridge{states, commands};
};

Door& door() {
  static Door* d = new Door;  // lives for the process: the table is read by every input
  return *d;
}

// Reads the arguments the ways handlers do, and answers with them.
CommandResult probe(CommandContext ctx) {
  if (ctx.args.is_object())
    for (const auto& [key, value] : ctx.args.items()) {
      (void)ctx.arg<std::optional<std::string>>(key);
      (void)ctx.arg<std::optional<double>>(key);
      (void)ctx.arg<std::optional<std::uint32_t>>(key);
      (void)ctx.arg<std::optional<std::vector<std::string>>>(key);
    }
  return to_write_form(ctx.args);
}

}  // namespace
}  // namespace kelvane

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace kelvane;
  CommandTable real;
  register_all_commands(real);
  for (const auto& name : real.names()) {
    fuzz::add_word(name);
    door().commands.add_inline(name, probe);
  }
  for (const auto& name : granted_commands()) fuzz::add_word(name);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // A message with an id is answered once, with a reply that names it; without one nobody can be. An
  // object or array is no id a page sends: the bridge need not answer it when the rest is unreadable.
  auto lenient = Json::parse(text, nullptr, false);
  bool numbered = !lenient.is_discarded() && lenient.is_object() && lenient.contains("id") &&
                  !lenient["id"].is_structured();
  int replies = 0;
  std::string last;
  auto reply = [&](std::string msg) {
    ++replies;
    last = std::move(msg);
  };
  door().bridge.handle_message(text, reply, size % 7 == 0 ? "other" : kMainWindowLabel);
  if (replies > 1) fuzz::fault("a message was answered more than once");
  if (numbered) FUZZ_EXPECT(replies == 1, "a message with an id went unanswered");
  if (replies == 1) {
    auto answer = Json::parse(last, nullptr, false);
    FUZZ_EXPECT(!answer.is_discarded() && answer.is_object(), "the reply is not a JSON object");
    FUZZ_EXPECT(answer.value("kind", "") == "reply", "the reply is not of kind reply");
    FUZZ_EXPECT(answer.contains("ok") && answer["ok"].is_boolean(), "the reply has no ok");
    if (answer["ok"] == false) {
      const auto& e = answer["error"];
      FUZZ_EXPECT(e.is_string(), "a refusal without its text");
      fuzz::note(e.get<std::string>().substr(0, 40));
    } else {
      fuzz::note("ok");
    }
  } else {
    fuzz::note("dropped");
  }
  return 0;
}
