// Whole-file writes: the target holds its old content or the new one, never a part, and the end of the
// process waits for a write in progress.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "shell/file_write.h"

namespace kelvane::shell_services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file as bytes; a path that cannot be opened gives an empty string.
std::string content(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sorted, so two listings compare equal whatever order the directory yields.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Small enough to read when it fails: the size and the end.
std::string shape(const std::string& s) {
  // For example, the 3022-byte old text shows as "3022 bytes ending" plus its last 24 characters.
  return std::to_string(s.size()) + " bytes ending \"" + s.substr(s.size() > 24 ? s.size() - 24 : 0) + "\"";
}
::testing::AssertionResult holds(const std::string& actual, const std::string& expected) {
  // Compares in full but reports only the shape, since the new text is over a mebibyte.
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "holds " << shape(actual) << ", not " << shape(expected);
}

fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions(); }

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvane-file-write-XXXXXX";
    // mkdtemp fills in the X's, so each test gets a fresh folder.
    dir = fs::path(mkdtemp(tmpl));
    target = dir / "window-background.json";
    std::ofstream(target, std::ios::binary) << old_text;
    // The target starts at mode 0640, which replaces and appends must keep.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir, target;
  const std::string old_text = std::string(3000, 'o') + "end of the old content";
  // The new text is 1048598 bytes and the old one 3022, so any mix of the two differs from both in
  // size.
  const std::string new_text = std::string(1 << 20, 'n') + "end of the new content";
};

TEST_F(WholeFile, TheTargetHoldsTheOldContentOrTheNewNeverAPart) {
  const auto kept_mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const auto new_mode = kept_mode | fs::perms::others_read;  // 0666 less the umask 022
  struct Case {
    std::string name;
    std::string path;  // in the folder; "link.json" names the target
    WriteMode mode;
    std::optional<WriteStep> stop_at;
    std::optional<std::string> after;  // the target's content; none: no file there
    std::string error;                 // "" for none; "{}" stands for the path
  };
  const std::string appended = old_text + new_text;
  // A case with stop_at fails at that step with "stopped" and must leave the old content. The
  // other cases test appends, links, the create and create_new flags, a folder, and a missing
  // parent folder.
  std::vector<Case> cases = {
      {"stopped half written", "window-background.json", {}, WriteStep::PartWritten, old_text, "stopped"},
      {"stopped before the rename", "window-background.json", {}, WriteStep::BeforeRename, old_text, "stopped"},
      {"an append stopped half written", "window-background.json", {.append = true}, WriteStep::PartWritten, old_text, "stopped"},
      {"an append stopped before the rename", "window-background.json", {.append = true}, WriteStep::BeforeRename, old_text, "stopped"},
      {"a new file stopped", "new.json", {}, WriteStep::PartWritten, std::nullopt, "stopped"},
      {"replaced", "window-background.json", {}, std::nullopt, new_text, ""},
      {"appended", "window-background.json", {.append = true}, std::nullopt, appended, ""},
      {"replaced through a link", "link.json", {}, std::nullopt, new_text, ""},
      {"a new file", "new.json", {}, std::nullopt, new_text, ""},
      {"a new file where one is", "window-background.json", {.create_new = true}, std::nullopt, old_text,
       "failed to create {}: it already exists"},
      {"a missing file it may not create", "new.json", {.create = false}, std::nullopt, std::nullopt,
       "failed to open {}: it does not exist"},
      {"a folder", "folder", {}, std::nullopt, std::nullopt, "failed to open {}: Is a directory"},
      {"a missing folder", "no-folder/x.json", {}, std::nullopt, std::nullopt, "failed to open {}: No such file or directory"},
  };
  fs::create_directory(dir / "folder");
  // The folder and link exist before the snapshot, so the listing after each case must still show
  // them.
  fs::create_symlink(target, dir / "link.json");
  const std::vector<std::string> before = names_in(dir);
  // A fixed umask makes new files come out at 0644; the old mask is restored after the loop.
  auto mask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the old content and no new.json.
    std::ofstream(target, std::ios::binary | std::ios::trunc) << old_text;
    fs::remove(dir / "new.json");
    std::optional<std::string> seen;
    // The callback runs at each write step and fails only at the chosen one, first recording what
    // the target holds at that moment.
    auto r = write_whole_file(dir / c.path, new_text, c.mode, [&](WriteStep s) -> Result<void> {
      if (s != c.stop_at) return {};
      // What a stop here would leave on disk.
      seen = content(target);
      return fail("stopped");
    });
    std::string error = c.error;
    // "{}" in an expected error becomes the full path written to.
    if (auto at = error.find("{}"); at != std::string::npos) error.replace(at, 2, (dir / c.path).string());
    EXPECT_EQ(r ? "" : r.error(), error);
    if (seen) {
      EXPECT_TRUE(holds(*seen, old_text)) << "at the stop";
    }
    // A write through the link lands in the target, so that is where the content is read.
    fs::path written = c.path == "link.json" ? target : dir / c.path;
    if (c.after) {
      EXPECT_TRUE(holds(content(written), *c.after));
      // Only a newly created file gets the umask mode; replacing or appending, even through the
      // link, keeps 0640.
      EXPECT_EQ(mode_of(written), c.path == "new.json" ? new_mode : kept_mode);
    } else {
      // Where no content is expected there must be no regular file; for the folder case the folder
      // itself stays.
      EXPECT_FALSE(fs::is_regular_file(written));
    }
    auto names = names_in(dir);
    // Some cases leave new.json behind by design, so only other extra names count as leftovers.
    std::erase(names, "new.json");
    EXPECT_EQ(names, before) << "no temporary file is left; the link stays a link";
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    // The target holds the new result only when the case wrote to it; every other case leaves the
    // old text.
    EXPECT_TRUE(holds(content(target), c.after && written == target ? *c.after : old_text));
  }
  ::umask(mask);
}

TEST_F(WholeFile, TheExitWaitsForAWriteInProgress) {
  EXPECT_TRUE(wait_for_file_writes(0s)) << "nothing is being written";
  std::promise<void> reached, go;
  auto released = go.get_future().share();
  std::thread writer([&] {
    // The writer pauses inside its callback just before the rename until the test releases it.
    auto r = write_whole_file(target, new_text, {}, [&](WriteStep s) -> Result<void> {
      if (s != WriteStep::BeforeRename) return {};
      reached.set_value();
      released.wait();
      return {};
    });
    EXPECT_TRUE(r);
  });
  // Waits until the writer is paused, so the write is surely in progress.
  reached.get_future().wait();
  EXPECT_FALSE(wait_for_file_writes(0s)) << "a write is in progress";
  EXPECT_FALSE(wait_for_file_writes(10ms)) << "the bound ends the wait";
  // The wait runs on another thread and reads the target as soon as it returns.
  auto exit = std::async(std::launch::async, [&] {
    bool ended = wait_for_file_writes(1h);
    return std::make_pair(ended, content(target));
  });
  go.set_value();
  auto [ended, left] = exit.get();
  writer.join();
  EXPECT_TRUE(ended);
  // Reading the new text right after the wait shows it returned only after the rename.
  EXPECT_TRUE(holds(left, new_text)) << "the wait ended before the write";
}

}  // namespace
}  // namespace kelvane::shell_services
