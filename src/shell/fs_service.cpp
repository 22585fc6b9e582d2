// File access for the page, only inside the file-system scope: the program's data folder and the
// folders the user picked. Every path is made absolute, refused if it climbs with "..", and checked
// with its links resolved.
#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/log.h"
#include "shell/base_dirs.h"
#include "shell/file_write.h"
#include "shell/fs_scope.h"
#include "shell/service_support.h"
#include "shell/services.h"

namespace kelvane::shell_services {
namespace fs = std::filesystem;
namespace {

std::string shown(const fs::path& p) { return log::escape(p.string()); }

// The path the page means: `text`, under its base folder when it names one.
Result<fs::path> page_path(const CommandContext& ctx, const std::string& text, std::optional<std::uint16_t> base) {
  // An empty string is refused here, before it can become a bare base folder or the current
  // directory.
  if (text.empty()) return fail("the path is empty");
  fs::path p(text);
  // Each component is checked before any base folder is joined, so "a/../../b" is refused as a
  // whole even where it would end up inside the scope.
  for (const auto& part : p)
    if (part == "..") return fail(fmt::format("forbidden path: {} climbs with \"..\"", shown(p)));
  if (base) {
    if (p.is_absolute()) return fail(fmt::format("forbidden path: {} is absolute but a base folder is given", shown(p)));
    // The two app-data bases map onto the scope's own data folder, so those paths always agree
    // with what `is_allowed` treats as inside; every other base number is resolved by
    // `resolve_base_directory`. For example, "notes/a.txt" with the AppData base becomes the data
    // folder joined with "notes/a.txt".
    auto dir = static_cast<BaseDirectory>(*base) == BaseDirectory::AppData ||
                       static_cast<BaseDirectory>(*base) == BaseDirectory::AppLocalData
                   ? Result<fs::path>(ctx.state<FsScope>()->data_dir())
                   : resolve_base_directory(*base);
    if (!dir) return fail(dir.error());
    p = *dir / p;
  }
  // Only a relative text with no base can still fail here, since every base path was joined onto a
  // folder.
  if (!p.is_absolute()) return fail(fmt::format("forbidden path: {} is not absolute", shown(p)));
  return p;
}

// The page may reach `p`: inside the scope after links are resolved, and no dangling link at its end
// (writing through one would create a file wherever it points).
Result<fs::path> scoped(const CommandContext& ctx, const std::string& text, std::optional<std::uint16_t> base) {
  auto p = page_path(ctx, text, base);
  if (!p) return p;
  std::error_code ec;
  // `symlink_status` looks at the link itself while `exists` follows it, so a link whose target is
  // missing is caught here. Links that do point somewhere are left to `is_allowed`, which checks
  // where they lead.
  auto st = fs::symlink_status(*p, ec);
  if (!ec && fs::is_symlink(st) && !fs::exists(*p, ec))
    return fail(fmt::format("forbidden path: {} is a link to nothing", shown(*p)));
  if (!ctx.state<FsScope>()->is_allowed(*p))
    return fail(fmt::format("forbidden path: {} is outside the folders the page may reach", shown(*p)));
  return p;
}

// The "path" argument with its options' base folder, checked.
Result<fs::path> path_arg(const CommandContext& ctx, std::string_view key = "path", std::string_view base_key = "baseDir") {
  auto text = ctx.arg<std::string>(key);
  if (!text) return fail(text.error());
  auto options = options_of(ctx);
  if (!options) return fail(options.error());
  // The shell numbers its base folders with 16 bits; a wider number is refused, never wrapped onto one.
  auto base = option<std::uint16_t>(*options, base_key, ctx.name);
  if (!base) return fail(base.error());
  return scoped(ctx, *text, *base);
}

// The same for a path the call creates, replaces, removes or renames itself: never a root of the scope
// (a file in the data folder's place would leave the page a folder it can neither use nor remove) nor
// the place of the scope's own records.
Result<fs::path> changeable_path_arg(const CommandContext& ctx, std::string_view key = "path",
                                     std::string_view base_key = "baseDir") {
  auto p = path_arg(ctx, key, base_key);
  if (!p) return p;
  // This runs after the scope check, so a path outside the scope is refused for that reason first.
  if (auto why = ctx.state<FsScope>()->guard_reason(*p)) return fail("forbidden path: " + *why);
  return p;
}

Result<bool> flag(const CommandContext& ctx, std::string_view key, bool fallback) {
  auto options = options_of(ctx);
  if (!options) return fail(options.error());
  auto v = option<bool>(*options, key, ctx.name);
  if (!v) return fail(v.error());
  // An option the page leaves out takes `fallback`; one of the wrong type fails the call instead
  // of counting as false.
  return v->value_or(fallback);
}

std::string io_error(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return fmt::format("failed to {} {}: {}", what, shown(p), ec.message());
}

Result<std::string> read_all(const fs::path& p) {
  std::error_code ec;
  // A folder is refused with its own message, before the stream is opened, so the page never gets
  // an empty or unclear result for it.
  if (fs::is_directory(p, ec)) return fail(fmt::format("failed to read {}: it is a folder", shown(p)));
  std::ifstream in(p, std::ios::binary);
  // `errno` is read straight after the failed open, while it still holds the cause.
  if (!in) return fail(fmt::format("failed to open {}: {}", shown(p), std::strerror(errno)));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(fmt::format("failed to read {}", shown(p)));
  return data;
}

Result<void> write_all(const CommandContext& ctx, const fs::path& p, const std::string& data) {
  // The defaults are: no append, create when missing, and no requirement that the file be new. All
  // three options are read before anything is written, so a bad option leaves the file untouched.
  auto append = flag(ctx, "append", false);
  if (!append) return fail(append.error());
  auto create = flag(ctx, "create", true);
  if (!create) return fail(create.error());
  auto create_new = flag(ctx, "createNew", false);
  if (!create_new) return fail(create_new.error());
  return write_whole_file(p, data, {.append = *append, .create = *create, .create_new = *create_new});
}

CommandResult exists(CommandContext ctx) {
  auto p = path_arg(ctx);
  if (!p) return fail(p.error());
  std::error_code ec;
  // The error code is dropped, so a path that cannot be checked reports false instead of failing
  // the call.
  return OJson(fs::exists(*p, ec));
}

CommandResult read_dir(CommandContext ctx) {
  auto p = path_arg(ctx);
  if (!p) return fail(p.error());
  std::error_code ec;
  fs::directory_iterator it(*p, ec);
  if (ec) return fail(io_error("read the folder", *p, ec));
  OJson entries = OJson::array();
  // If `increment` fails, the iterator becomes the end iterator and the loop stops, so the check
  // after the loop is what reports a listing cut short.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const auto& e = *it;
    std::error_code e2;
    bool link = e.is_symlink(e2);
    // `is_directory` and `is_regular_file` follow links, so a link to a folder reports both
    // isDirectory and isSymlink as true.
    entries.push_back(OJson{{"name", e.path().filename().string()},
                            {"isDirectory", e.is_directory(e2)},
                            {"isFile", e.is_regular_file(e2)},
                            {"isSymlink", link}});
  }
  if (ec) return fail(io_error("read the folder", *p, ec));
  return entries;
}

CommandResult read_text_file(CommandContext ctx) {
  auto p = path_arg(ctx);
  if (!p) return fail(p.error());
  auto data = read_all(*p);
  if (!data) return fail(data.error());
  return OJson(std::move(*data));
}

CommandResult read_file(CommandContext ctx) {
  auto p = path_arg(ctx);
  if (!p) return fail(p.error());
  auto data = read_all(*p);
  if (!data) return fail(data.error());
  OJson bytes = OJson::array();
  // Walking the bytes as unsigned char keeps each number within 0 to 255, so a byte 0xFF becomes
  // 255 rather than -1.
  for (unsigned char c : *data) bytes.push_back(c);
  return bytes;
}

CommandResult write_text_file(CommandContext ctx) {
  auto p = changeable_path_arg(ctx);
  if (!p) return fail(p.error());
  auto data = ctx.arg<std::string>("data");
  if (!data) return fail(data.error());
  if (auto r = write_all(ctx, *p, *data); !r) return fail(r.error());
  return done();
}

CommandResult write_file(CommandContext ctx) {
  auto p = changeable_path_arg(ctx);
  if (!p) return fail(p.error());
  auto bytes = ctx.arg<std::vector<std::uint8_t>>("data");
  if (!bytes) return fail(bytes.error());
  // The byte list becomes a string only because that is the form `write_whole_file` takes. It is
  // written exactly as given.
  if (auto r = write_all(ctx, *p, std::string(bytes->begin(), bytes->end())); !r) return fail(r.error());
  return done();
}

CommandResult mkdir(CommandContext ctx) {
  auto p = path_arg(ctx);
  if (!p) return fail(p.error());
  auto recursive = flag(ctx, "recursive", false);
  if (!recursive) return fail(recursive.error());
  std::error_code ec;
  // With recursive set, an existing folder is not an error. Without it, `create_directory` returns
  // false with no error code for a folder that is already there, so that case gets its own
  // message.
  if (*recursive)
    fs::create_directories(*p, ec);
  else if (!fs::create_directory(*p, ec) && !ec)
    return fail(fmt::format("failed to create the folder {}: it already exists", shown(*p)));
  if (ec) return fail(io_error("create the folder", *p, ec));
  return done();
}

CommandResult remove(CommandContext ctx) {
  auto p = changeable_path_arg(ctx);
  if (!p) return fail(p.error());
  auto recursive = flag(ctx, "recursive", false);
  if (!recursive) return fail(recursive.error());
  std::error_code ec;
  // `symlink_status` makes a link count as existing and be removed itself, never its target.
  if (!fs::exists(fs::symlink_status(*p, ec))) return fail(fmt::format("failed to remove {}: it does not exist", shown(*p)));
  if (*recursive)
    fs::remove_all(*p, ec);
  else
    fs::remove(*p, ec);
  if (ec) return fail(io_error("remove", *p, ec));
  return done();
}

CommandResult rename(CommandContext ctx) {
  // Both ends must pass the guard: a rename can take a path away as surely as a removal, and can
  // also put something in a protected place.
  auto from = changeable_path_arg(ctx, "oldPath", "oldPathBaseDir");
  if (!from) return fail(from.error());
  auto to = changeable_path_arg(ctx, "newPath", "newPathBaseDir");
  if (!to) return fail(to.error());
  std::error_code ec;
  fs::rename(*from, *to, ec);
  if (ec) return fail(io_error("rename", *from, ec));
  return done();
}

CommandResult copy_file(CommandContext ctx) {
  // The source only has to be readable inside the scope. The target is guarded because the copy
  // replaces it.
  auto from = path_arg(ctx, "fromPath", "fromPathBaseDir");
  if (!from) return fail(from.error());
  auto to = changeable_path_arg(ctx, "toPath", "toPathBaseDir");
  if (!to) return fail(to.error());
  std::error_code ec;
  fs::copy_file(*from, *to, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(io_error("copy", *from, ec));
  return done();
}

}  // namespace

// Every command shown is registered with `add_blocking`. Only the stream commands are answered
// inline, and always with `unsupported`.
void register_fs_commands(CommandTable& table) {
  add_blocking(table, "plugin:fs|exists", exists);
  add_blocking(table, "plugin:fs|read_dir", read_dir);
  add_blocking(table, "plugin:fs|read_text_file", read_text_file);
  add_blocking(table, "plugin:fs|read_file", read_file);
  add_blocking(table, "plugin:fs|write_text_file", write_text_file);
  add_blocking(table, "plugin:fs|write_file", write_file);
  add_blocking(table, "plugin:fs|mkdir", mkdir);
  add_blocking(table, "plugin:fs|remove", remove);
  add_blocking(table, "plugin:fs|rename", rename);
  add_blocking(table, "plugin:fs|copy_file", copy_file);
  // Streams held by the page between calls are not offered.
  for (const char* name : {"plugin:fs|open", "plugin:fs|write", "plugin:fs|read_text_file_lines",
                           "plugin:fs|read_text_file_lines_next"})
    table.add_inline(name, unsupported);
}

}  // namespace kelvane::shell_services
