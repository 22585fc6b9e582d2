// Path texts for the page: base folders, joining and taking apart. Nothing here touches the disk
// except `resolve`, which reads the working folder.
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/base_dirs.h"
#include "shell/services.h"

namespace kelvane::shell_services {
namespace fs = std::filesystem;
namespace {

// Lexically normal, without a trailing separator (the root excepted); empty becomes ".".
std::string normal(const fs::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

CommandResult resolve_directory(CommandContext ctx) {
  // The shell numbers its base folders with 16 bits; a wider number is refused, never wrapped onto one.
  auto directory = ctx.arg<std::uint16_t>("directory");
  if (!directory) return fail(directory.error());
  auto path = ctx.arg<std::optional<std::string>>("path");
  if (!path) return fail(path.error());
  auto base = resolve_base_directory(*directory);
  if (!base) return fail(base.error());
  if (!*path || (*path)->empty()) return OJson(base->string());
  return OJson(normal(*base / **path));
}

CommandResult join(CommandContext ctx) {
  auto paths = ctx.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  fs::path out;
  for (const auto& p : *paths) out /= p;
  return OJson(normal(out));
}

CommandResult resolve(CommandContext ctx) {
  auto paths = ctx.arg<std::vector<std::string>>("paths");
  if (!paths) return fail(paths.error());
  std::error_code ec;
  fs::path out = fs::current_path(ec);
  if (ec) return fail(fmt::format("the working folder is not known: {}", ec.message()));
  for (const auto& p : *paths) out /= p;
  return OJson(normal(out));
}

CommandResult normalize(CommandContext ctx) {
  auto path = ctx.arg<std::string>("path");
  if (!path) return fail(path.error());
  return OJson(normal(*path));
}

CommandResult dirname(CommandContext ctx) {
  auto path = ctx.arg<std::string>("path");
  if (!path) return fail(path.error());
  fs::path p = fs::path(normal(*path));
  // A bare name has the empty parent; the root and "." have none.
  if (!p.has_relative_path() || p == ".") return fail("Path does not have a parent");
  return OJson(p.parent_path().string());
}

CommandResult extname(CommandContext ctx) {
  auto path = ctx.arg<std::string>("path");
  if (!path) return fail(path.error());
  fs::path ext = fs::path(*path).filename().extension();
  if (ext.empty() || ext == ".") return fail("Path does not have an extension");
  return OJson(ext.string().substr(1));
}

CommandResult basename(CommandContext ctx) {
  auto path = ctx.arg<std::string>("path");
  if (!path) return fail(path.error());
  auto ext = ctx.arg<std::optional<std::string>>("ext");
  if (!ext) return fail(ext.error());
  fs::path p = fs::path(normal(*path));
  std::string name = p.filename().string();
  if (!p.has_relative_path() || name.empty() || name == "..") return fail("Path does not have a basename");
  if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext))
    name.resize(name.size() - (*ext)->size());
  return OJson(name);
}

CommandResult is_absolute(CommandContext ctx) {
  auto path = ctx.arg<std::string>("path");
  if (!path) return fail(path.error());
  return OJson(fs::path(*path).is_absolute());
}

}  // namespace

void register_path_commands(CommandTable& table) {
  table.add_inline("plugin:path|resolve_directory", resolve_directory);
  table.add_inline("plugin:path|resolve", resolve);
  table.add_inline("plugin:path|normalize", normalize);
  table.add_inline("plugin:path|join", join);
  table.add_inline("plugin:path|dirname", dirname);
  table.add_inline("plugin:path|extname", extname);
  table.add_inline("plugin:path|basename", basename);
  table.add_inline("plugin:path|is_absolute", is_absolute);
}

}  // namespace kelvane::shell_services
