#pragma once
// The folders the page may reach with its file calls: the program's own data folder and the folders
// that the user picked in the folder dialog and the page then asked to allow. Grants are recursive,
// add to earlier ones and are kept in a scope file, so they survive a restart.
//
// The scope file lives in a state folder that the page can never reach, whatever was granted: a page
// that could write it could grant itself the whole disk at the next start.
//
// Start-up registers one object:
//   `registry.manage(std::make_shared<FsScope>(FsScope::default_data_dir(), FsScope::default_state_dir()))`.
// The folder dialog calls `note_user_picked` with the folder the user chose; `allow_directory_in_fs_scope`
// calls `allow_directory`; the page's file calls ask `is_allowed`, and `guard_reason` before they create,
// replace, remove or rename a path itself.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/sync.h"

namespace kelvane {

class FsScope {
 public:
  static constexpr std::string_view kScopeFileName = "fs-scope.json";

  // Reads the grants of earlier runs from the scope file in `state_dir`; a missing file means none, an
  // unreadable one is reported and ignored.
  FsScope(std::filesystem::path data_dir, std::filesystem::path state_dir);

  // $XDG_DATA_HOME/com.harrowgate.kelvane, or ~/.local/share/com.harrowgate.kelvane.
  static std::filesystem::path default_data_dir();
  // $XDG_STATE_HOME/com.harrowgate.kelvane, or ~/.local/state/com.harrowgate.kelvane.
  static std::filesystem::path default_state_dir();

  // The user chose `folder` in the folder dialog: the page may now ask to allow it.
  void note_user_picked(const std::filesystem::path& folder);

  // Allows `directory` and everything below it. Only the data folder, folders the user picked, and
  // folders inside earlier grants are admitted, never the state folder or one inside it; anything
  // else is refused with the reason.
  Result<void> allow_directory(std::string_view directory);

  // Whether `path` (after resolving links and "..") lies inside the data folder or a granted folder,
  // and outside the state folder.
  bool is_allowed(const std::filesystem::path& path) const;

  // Why the page may not create, replace, remove or rename `path` itself: it is a root of the scope
  // (the data folder or a granted folder) or the state folder or a folder above it. nullopt when it may.
  std::optional<std::string> guard_reason(const std::filesystem::path& path) const;

  std::vector<std::filesystem::path> granted() const;
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& state_dir() const { return state_dir_; }
  std::filesystem::path scope_file() const { return state_dir_ / kScopeFileName; }

 private:
  struct Lists {
    std::vector<std::filesystem::path> picked;
    std::vector<std::filesystem::path> granted;
  };
  Result<void> save(const std::vector<std::filesystem::path>& granted) const;

  std::filesystem::path data_dir_;
  std::filesystem::path state_dir_;
  mutable sync::Mutex<Lists> lists_;
};

}  // namespace kelvane
