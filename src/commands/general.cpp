#include "commands/general.h"

#include <fmt/format.h>

#include <array>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string_view>

#include "audio_player.h"
#include "common/utf8.h"
#include "common/log.h"
#include "common/url.h"
#include "platform/opener/opener.h"
#include "shell/fs_scope.h"

namespace kelvane::general {
namespace {

Result<void> open_uri_job(std::shared_ptr<platform::Opener> opener, std::string uri) { return opener->open_uri(uri); }

Result<void> open_path_job(std::shared_ptr<platform::Opener> opener, std::string path) {
  return opener->open_path(path);
}

Result<void> reveal_path_job(std::shared_ptr<platform::Opener> opener, std::string path) {
  return opener->reveal_path(path);
}

Result<void> launch_job(std::shared_ptr<platform::Opener> opener, std::string program, std::string path) {
  return opener->launch(program, {path});
}

// Runs one short, blocking desktop call on the blocking pool.
rt::Task<Result<void>> on_blocking_pool(std::function<Result<void>()> job) {
  co_return co_await rt::spawn_blocking(std::move(job));
}

// The file a user chose arrives as an absolute path; anything else did not come from a chooser.
Result<void> check_file_path(const std::string& path) {
  if (utf8::has_control_character(path))
    return fail(fmt::format("the path {} holds control characters", log::escape(path)));
  if (!std::filesystem::path(path).is_absolute())
    return fail(fmt::format("the path {} is not absolute", log::escape(path)));
  return {};
}

}  // namespace

bool is_openable_url(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return false;
    scheme += static_cast<char>(std::tolower(u));
  }
  static constexpr std::array<std::string_view, 4> allowed{"http", "https", "mailto", "tel"};
  return std::find(allowed.begin(), allowed.end(), scheme) != allowed.end();
}

rt::Task<CommandResult> open_url(CommandContext ctx) {
  auto url = ctx.arg<std::string>("url");
  if (!url) co_return fail(url.error());
  // The query and fragment may carry a token; the log keeps where the address leads, not what it says.
  log::out("[OpenURL] Opening URL: {}", log::escape(url_without_query(*url)));
  // A line feed or the like could turn one address into several words for the handler.
  if (utf8::has_control_character(*url))
    co_return fail(fmt::format("Failed to open URL {}: the address holds control characters", log::escape(*url)));
  if (!is_openable_url(*url))
    co_return fail(fmt::format("Failed to open URL {}: only http, https, mailto and tel addresses are opened", *url));
  std::function<Result<void>()> job = std::bind(open_uri_job, ctx.state<platform::Opener>(), *url);
  auto opened = co_await on_blocking_pool(std::move(job));
  if (!opened) co_return fail(fmt::format("Failed to open URL {}: {}", *url, opened.error()));
  co_return done();
}

rt::Task<CommandResult> open_file_with_system(CommandContext ctx) {
  auto file_path = ctx.arg<std::string>("filePath");
  if (!file_path) co_return fail(file_path.error());
  auto action = ctx.arg<std::string>("action");
  if (!action) co_return fail(action.error());
  auto open_with = ctx.arg<std::optional<std::string>>("openWith");
  if (!open_with) co_return fail(open_with.error());

  auto opener = ctx.state<platform::Opener>();
  std::function<Result<void>()> job;
  std::string failure;  // the action's own opening of the error text
  if (*action == "open") {
    job = std::bind(open_path_job, opener, *file_path);
    failure = "Failed to open file";
  } else if (*action == "reveal") {
    job = std::bind(reveal_path_job, opener, *file_path);
    failure = "Failed to reveal file";
  } else if (*action == "open-with") {
    if (!*open_with) co_return fail("No application specified for open-with action");
    const std::string& program = **open_with;
    if (utf8::is_blank(program)) co_return fail("Application name cannot be empty");
    // The name is started as given; trimming served only the emptiness test.
    job = std::bind(launch_job, opener, program, *file_path);
    failure = fmt::format("Failed to open file with {}", program);
  } else {
    co_return fail(fmt::format("Unknown action: {}", *action));
  }
  if (auto checked = check_file_path(*file_path); !checked)
    co_return fail(fmt::format("{}: {}", failure, checked.error()));
  auto r = co_await on_blocking_pool(std::move(job));
  if (!r) co_return fail(fmt::format("{}: {}", failure, r.error()));
  co_return done();
}

CommandResult allow_directory_in_fs_scope(CommandContext ctx) {
  auto directory = ctx.arg<std::string>("directoryPath");
  if (!directory) return fail(directory.error());
  log::out("[FSScope] Allowing directory in filesystem scope: {}", log::escape(*directory));
  auto allowed = ctx.app.states().get<FsScope>().allow_directory(*directory);
  if (!allowed) return fail(fmt::format("Failed to allow directory: {}", allowed.error()));
  log::out("[FSScope] Successfully allowed directory: {}", log::escape(*directory));
  return done();
}

// The honest answer on this system; the page only compares it with its own platform names.
CommandResult get_platform(CommandContext) { return OJson("linux"); }

rt::Task<CommandResult> play_audio_file(CommandContext ctx) {
  auto node_id = ctx.arg<std::string>("nodeId");
  if (!node_id) co_return fail(node_id.error());
  auto file_path = ctx.arg<std::string>("filePath");
  if (!file_path) co_return fail(file_path.error());
  auto volume = ctx.arg<float>("volume");
  if (!volume) co_return fail(volume.error());
  auto played = co_await audio_player::play_audio(ctx.app, *node_id, *file_path, *volume);
  if (!played) co_return fail(played.error());
  co_return done();
}

void register_commands(CommandTable& table) {
  table.add("open_url", open_url);
  table.add("open_file_with_system", open_file_with_system);
  table.add_inline("allow_directory_in_fs_scope", allow_directory_in_fs_scope);
  table.add_inline("get_platform", get_platform);
  table.add("play_audio_file", play_audio_file);
}

}  // namespace kelvane::general
