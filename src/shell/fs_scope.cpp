#include "shell/fs_scope.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/json.h"
#include "common/fatal.h"
#include "common/log.h"
#include "shell/app_config.h"
#include "shell/file_write.h"

namespace kelvane {
namespace fs = std::filesystem;
namespace {

// Absolute, with links and ".." resolved as far as the path exists, without a trailing separator:
// the only form in which two paths are compared.
Result<fs::path> resolve(const fs::path& p) {
  if (p.empty()) return fail("the path is empty");
  if (!p.is_absolute()) return fail(fmt::format("{} is not an absolute path", log::escape(p.string())));
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec) return fail(fmt::format("{}: {}", log::escape(p.string()), ec.message()));
  std::string s = out.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

bool inside(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

bool inside_any(const fs::path& p, const std::vector<fs::path>& roots) {
  return std::any_of(roots.begin(), roots.end(), [&](const fs::path& r) { return inside(p, r); });
}

fs::path resolved_or_given(const fs::path& p) {
  auto r = resolve(p);
  return r ? *r : p;
}

}  // namespace

// A scope file in the data folder, where earlier versions kept it, is not read: the page can write
// there, so nothing in it is known to come from the user.
FsScope::FsScope(fs::path data_dir, fs::path state_dir)
    : data_dir_(resolved_or_given(data_dir)), state_dir_(resolved_or_given(state_dir)) {
  std::ifstream in(scope_file());
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  auto json = parse_json(text.str());
  std::vector<fs::path> granted;
  if (json && json->is_object() && json->contains("allowed") && (*json)["allowed"].is_array()) {
    for (const auto& entry : (*json)["allowed"]) {
      if (!entry.is_string()) continue;
      fs::path p(entry.get<std::string>());
      if (p.is_absolute()) granted.push_back(p);
    }
  } else {
    log::out("[FSScope] Ignoring unreadable scope file {}: {}", scope_file().string(),
             json ? "expected an object with an \"allowed\" list" : json.error());
  }
  auto g = lists_.lock();
  if (g) (*g)->granted = std::move(granted);
}

namespace {

// Start-up refuses to run without the user's own folders, long before a scope is made.
fs::path user_folder_or_exit(Result<fs::path> dir) {
  if (!dir) fatal(dir.error());
  return *dir;
}

}  // namespace

fs::path FsScope::default_data_dir() { return user_folder_or_exit(app_data_dir(AppConfiguration{}.identifier)); }
fs::path FsScope::default_state_dir() { return user_folder_or_exit(app_state_dir(AppConfiguration{}.identifier)); }


void FsScope::note_user_picked(const fs::path& folder) {
  auto p = resolve(folder);
  if (!p) return;
  auto g = lists_.lock();
  if (!g) return;
  auto& picked = (*g)->picked;
  if (std::find(picked.begin(), picked.end(), *p) == picked.end()) picked.push_back(*p);
}

Result<void> FsScope::allow_directory(std::string_view directory) {
  auto p = resolve(fs::path(directory));
  if (!p) return fail(p.error());
  auto g = lists_.lock();
  if (!g) return fail(g.error());
  Lists& lists = **g;
  // Checked first: a grant that holds the state folder still leaves it out, so allowing it would
  // report a grant that never takes effect.
  if (inside(*p, state_dir_))
    return fail(fmt::format("{} lies in the folder of the file-system scope's own records", log::escape(p->string())));
  if (inside(*p, data_dir_) || inside_any(*p, lists.granted)) return {};
  if (!inside_any(*p, lists.picked))
    return fail(fmt::format("{} was not picked in the folder dialog", log::escape(p->string())));
  // A wider grant makes the narrower ones below it redundant.
  std::vector<fs::path> next;
  for (const auto& g2 : lists.granted)
    if (!inside(g2, *p)) next.push_back(g2);
  next.push_back(*p);
  // Saved before it takes effect, so a grant the file does not hold is never reported as made.
  if (auto saved = save(next); !saved) return saved;
  lists.granted = std::move(next);
  return {};
}

bool FsScope::is_allowed(const fs::path& path) const {
  auto p = resolve(path);
  if (!p) return false;
  if (inside(*p, state_dir_)) return false;
  if (inside(*p, data_dir_)) return true;
  auto g = lists_.lock();
  return g && inside_any(*p, (*g)->granted);
}

std::optional<std::string> FsScope::guard_reason(const fs::path& path) const {
  auto p = resolve(path);
  if (!p) return p.error();
  // Above the state folder too: renaming a folder there could put a scope file of the page's making
  // in place of ours.
  if (inside(state_dir_, *p))
    return fmt::format("{} holds the file-system scope's own records", log::escape(p->string()));
  auto g = lists_.lock();
  if (!g) return g.error();
  const auto& granted = (*g)->granted;
  if (*p == data_dir_ || std::find(granted.begin(), granted.end(), *p) != granted.end())
    return fmt::format("{} is a root of the file-system scope", log::escape(p->string()));
  return std::nullopt;
}

std::vector<fs::path> FsScope::granted() const {
  auto g = lists_.lock();
  if (!g) return {};
  return (*g)->granted;
}

Result<void> FsScope::save(const std::vector<fs::path>& granted) const {
  std::error_code ec;
  fs::create_directories(state_dir_, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", state_dir_.string(), ec.message()));
  OJson list = OJson::array();
  for (const auto& p : granted) list.push_back(p.string());
  OJson doc = {{"allowed", list}};
  std::string text;
  try {
    text = doc.dump(2);
  } catch (const std::exception&) {
    return fail("the folder's name is not valid UTF-8");
  }
  return shell_services::write_whole_file(scope_file(), text + '\n', {});
}

}  // namespace kelvane
