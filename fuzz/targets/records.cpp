// The record reader every record and command argument goes through: the strict whole-text reader that
// peers' answers take, the tree reader, and the command-argument readers (CommandContext::arg and
// read_args) with the records that commands take from the page. A record that reads must also write.
#include <optional>
#include <string>
#include <vector>

#include "../driver.h"
#include "../fuzz_app.h"
#include "common/strict_record.h"
#include "graph/records.h"
#include "mox_parameters/controllers/audio/audio_state.h"
#include "mox_parameters/controllers/hardware/hardware_state.h"
#include "mox_parameters/controllers/manual/controller_state.h"
#include "mox_parameters/core/records.h"
#include "shell/command_args.h"

namespace kelvane {
namespace {

// Any exception from dump, such as a string that is not UTF-8, becomes a fault that names the
// record.
template <class T>
void written(const T& value, const char* what) {
  try {
    (void)rec::write(value).dump();
  } catch (const std::exception& e) {
    fuzz::fault(std::string("a record that was read cannot be written: ") + what + ": " + e.what());
  }
}

// A success notes the type's name and a refusal the first 30 characters of its error, so each kind
// of refusal counts as a new outcome.
template <class T>
void read_strict(std::string_view text, const char* what) {
  auto r = rec::read_text_strict<T>(text);
  fuzz::note(r ? std::string(what) : r.error().substr(0, 30));
  if (r) written(*r, what);
}

// Notes nothing: it only checks that whatever reads also writes.
template <class T>
void read_tree(const Json& tree, const char* what) {
  auto r = rec::read<T>(tree);
  if (r) written(*r, what);
}

template <class T>
void read_arg(const CommandContext& ctx, std::string_view key, const char* what) {
  auto r = ctx.arg<T>(key);
  if (r) written(*r, what);
}

// The comma fold reads the text as each type in turn, labelled with the implementation's typeid
// name.
template <class... T>
void each_strict(std::string_view text) {
  (read_strict<T>(text, typeid(T).name()), ...);
}

}  // namespace
}  // namespace kelvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Scalars and containers are included, so the reader's plain cases are hit by the same text as
  // the records.
  each_strict<mox::CustomParameter, mox::MOXParameter, mox::ParameterGroup, mox::ParameterValue,
              manual::CustomParameterController, audio::AudioConfig, hardware::HardwareConfig, graph::GraphInstance,
              std::vector<std::string>, std::optional<double>, std::int64_t, std::uint8_t, std::string, bool,
              std::map<std::string, std::string>>(text);

  auto tree = parse_json(text);
  fuzz::note(tree ? "tree" : tree.error().substr(0, 30));
  // The tree and argument readers below need a parsed tree; a text that does not parse ends the
  // run here.
  if (!tree) return 0;
  read_tree<mox::CustomParameter>(*tree, "CustomParameter");
  read_tree<manual::CustomParameterController>(*tree, "CustomParameterController");
  read_tree<std::vector<mox::ParameterValue>>(*tree, "ParameterValue list");

  fuzzing::FuzzApp app;
  // The whole tree is the argument object, so ctx.arg looks keys up in the input itself.
  CommandContext ctx{"fuzz_command", *tree, app};
  // Fixed keys first, then the input's own until there are 16: an object with 20 keys adds only
  // its first 10, and a key repeating a fixed one is read twice.
  std::vector<std::string> keys = {"name", "value", "id", "parameter", "controller", "config"};
  // The input's own keys too, a few: each costs ten reads.
  if (tree->is_object())
    for (const auto& [key, value] : tree->items())
      if (keys.size() < 16) keys.push_back(key);
  // Ten reads per key, each checked only for writing back.
  for (const auto& key : keys) {
    read_arg<std::string>(ctx, key, "string");
    read_arg<std::optional<double>>(ctx, key, "double");
    read_arg<std::uint64_t>(ctx, key, "u64");
    read_arg<std::int32_t>(ctx, key, "i32");
    read_arg<float>(ctx, key, "float");
    read_arg<std::optional<bool>>(ctx, key, "bool");
    read_arg<std::vector<std::optional<std::string>>>(ctx, key, "strings");
    read_arg<mox::CustomParameter>(ctx, key, "CustomParameter arg");
    read_arg<manual::CustomParameterController>(ctx, key, "controller arg");
    read_arg<std::vector<mox::ParameterValue>>(ctx, key, "values arg");
  }
  // Reads three keys together as read_args does, noting its first 40 error characters.
  auto several = read_args<std::string, double, std::optional<std::uint32_t>>(ctx, {"name", "value", "id"});
  fuzz::note(several ? "args" : several.error().substr(0, 40));
  return 0;
}
