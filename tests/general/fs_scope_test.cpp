#include "shell/fs_scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "shell/file_write.h"
#include "support/eventually.h"
#include "support/log_capture.h"

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvane-scope-XXXXXX";
    root = fs::path(mkdtemp(tmpl));
    for (auto d : {"data", "state", "models/a/deep", "models2", "secret"}) fs::create_directories(root / d);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(FsScopeTest, RefusalsAndAdmissions) {
  FsScope scope(root / "data", root / "state");
  scope.note_user_picked(root / "models");
  struct Case {
    std::string path;
    std::string error;  // empty when admitted
  } cases[] = {
      {(root / "models").string(), ""},
      {(root / "models/a/deep").string(), ""},  // inside a grant
      {(root / "models/").string(), ""},
      {(root / "data/cache").string(), ""},  // the program's own folder
      {(root / "models2").string(), fmt::format("{} was not picked in the folder dialog", (root / "models2").string())},
      {root.string(), fmt::format("{} was not picked in the folder dialog", root.string())},
      // ".." cannot climb out of a picked folder.
      {(root / "models/../secret").string(),
       fmt::format("{} was not picked in the folder dialog", (root / "secret").string())},
      {"/", "/ was not picked in the folder dialog"},
      {"models", "models is not an absolute path"},
      {"", "the path is empty"},
  };
  for (const auto& c : cases) {
    auto r = scope.allow_directory(c.path);
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.path;
  }
  EXPECT_EQ(scope.granted(), std::vector<fs::path>{root / "models"});
}

TEST_F(FsScopeTest, LinksAreFollowedBeforeAnyComparison) {
  FsScope scope(root / "data", root / "state");
  scope.note_user_picked(root / "models");
  ASSERT_TRUE(scope.allow_directory((root / "models").string()));
  fs::create_directory_symlink(root / "secret", root / "models/escape");
  std::ofstream(root / "secret/token.txt") << "x";
  EXPECT_FALSE(scope.is_allowed(root / "models/escape/token.txt"));
  EXPECT_FALSE(scope.allow_directory((root / "models/escape").string()));
  EXPECT_TRUE(scope.is_allowed(root / "models/a/deep/file.json"));
  EXPECT_FALSE(scope.is_allowed(root / "models2/file.json"));
  EXPECT_FALSE(scope.is_allowed("relative/file.json"));

  // A pick reached through a link counts as the folder it leads to.
  fs::create_directory_symlink(root / "models2", root / "link2");
  scope.note_user_picked(root / "link2");
  EXPECT_TRUE(scope.allow_directory((root / "models2").string()));
}

TEST_F(FsScopeTest, TheStateFolderIsNeverGranted) {
  FsScope scope(root / "data", root / "state");
  // The user may pick a folder that holds the state folder, or the state folder itself.
  scope.note_user_picked(root);
  scope.note_user_picked(root / "state");
  ASSERT_TRUE(scope.allow_directory(root.string()));
  const fs::path scope_file = scope.scope_file();
  std::ifstream before_in(scope_file);
  const std::string before((std::istreambuf_iterator<char>(before_in)), std::istreambuf_iterator<char>());
  const std::string why = " lies in the folder of the file-system scope's own records";
  struct Case {
    fs::path path;
    std::string error;  // empty when admitted
  } cases[] = {
      {root / "state", (root / "state").string() + why},
      {root / "state/sub", (root / "state/sub").string() + why},
      {root / "state/./sub/..", (root / "state").string() + why},
      {root / "models", ""},  // inside the wider grant
  };
  for (const auto& c : cases) {
    auto r = scope.allow_directory(c.path.string());
    EXPECT_EQ(r ? "" : r.error(), c.error) << c.path;
  }
  EXPECT_EQ(scope.granted(), std::vector<fs::path>{root});
  std::ifstream after_in(scope_file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after_in)), std::istreambuf_iterator<char>()), before);
  EXPECT_FALSE(scope.is_allowed(root / "state" / std::string(FsScope::kScopeFileName)));
  EXPECT_TRUE(scope.is_allowed(root / "models/a"));
}

TEST_F(FsScopeTest, GrantsSurviveARestartAndPicksDoNot) {
  {
    FsScope scope(root / "data", root / "state");
    scope.note_user_picked(root / "models/a");
    scope.note_user_picked(root / "models2");
    ASSERT_TRUE(scope.allow_directory((root / "models/a").string()));
    // A wider grant replaces the narrower one below it.
    scope.note_user_picked(root / "models");
    ASSERT_TRUE(scope.allow_directory((root / "models").string()));
    EXPECT_EQ(scope.granted(), std::vector<fs::path>{root / "models"});
  }
  FsScope again(root / "data", root / "state");
  EXPECT_EQ(again.granted(), std::vector<fs::path>{root / "models"});
  EXPECT_TRUE(again.allow_directory((root / "models/a").string()));
  EXPECT_FALSE(again.allow_directory((root / "models2").string()));
}

TEST_F(FsScopeTest, UnreadableScopeFileIsIgnored) {
  std::ofstream(root / "state" / std::string(FsScope::kScopeFileName)) << R"({"allowed": [)";
  kelvane::testing::LogCapture logs;
  FsScope scope(root / "data", root / "state");
  EXPECT_TRUE(scope.granted().empty());
  EXPECT_TRUE(logs.contains("[FSScope] Ignoring unreadable scope file"));

  // Relative entries in a hand-edited file grant nothing.
  std::ofstream(root / "state" / std::string(FsScope::kScopeFileName)) << R"({"allowed": ["secret", 3, "/x"]})";
  EXPECT_EQ(FsScope(root / "data", root / "state").granted(), std::vector<fs::path>{"/x"});
}

TEST_F(FsScopeTest, AGrantThatCannotBeSavedIsNotMade) {
  // The state folder's place is taken by a file, so the scope file cannot be written.
  std::ofstream(root / "blocked") << "x";
  FsScope scope(root / "data", root / "blocked");
  scope.note_user_picked(root / "models");
  auto r = scope.allow_directory((root / "models").string());
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), ::testing::HasSubstr("could not"));
  EXPECT_TRUE(scope.granted().empty());
  EXPECT_FALSE(scope.is_allowed(root / "models/a"));
}

std::string content(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A disk that fills up mid-save (a file-size limit here, which fails the write the same way): the old
// grants stay whole, nothing is left beside them, and the error names the cause. In a process of its
// own, as the limit holds for the whole process.
TEST_F(FsScopeTest, ASaveThatFailsMidwayLeavesTheOldFileAndSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FsScope scope(root / "data", root / "state");
  scope.note_user_picked(root / "models");
  ASSERT_TRUE(scope.allow_directory((root / "models").string()));
  const std::string before = content(scope.scope_file());
  scope.note_user_picked(root / "models2");
  // What went otherwise, if anything.
  auto save_with_a_full_disk = [&]() -> std::string {
    signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited{}, limit{};
    getrlimit(RLIMIT_FSIZE, &unlimited);
    limit = {before.size() + 8, unlimited.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
    auto r = scope.allow_directory((root / "models2").string());
    setrlimit(RLIMIT_FSIZE, &unlimited);  // for the report, which goes to a file
    std::string out;
    const std::string expected = "failed to write " + scope.scope_file().string() + ": File too large";
    if (r || r.error() != expected) out += "error: " + (r ? std::string("none") : r.error()) + "\n";
    if (content(scope.scope_file()) != before) out += "scope file: " + content(scope.scope_file()) + "\n";
    for (const auto& e : fs::directory_iterator(root / "state"))
      if (e.path() != scope.scope_file()) out += "left beside it: " + e.path().filename().string() + "\n";
    if (scope.granted() != std::vector<fs::path>{root / "models"}) out += "the grant was made\n";
    return out;
  };
  EXPECT_EXIT(
      {
        auto wrong = save_with_a_full_disk();
        std::cerr << wrong;
        fs::remove_all(root);  // the child's own folder: it never reaches TearDown
        std::exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The end of the process waits for file writes in progress (at most a few seconds): a grant being
// saved is one of them.
TEST_F(FsScopeTest, TheExitWaitsForAGrantBeingSaved) {
  FsScope scope(root / "data", root / "state");
  std::atomic<bool> stop{false};
  std::thread saver([&] {
    for (int i = 0; !stop; ++i) {
      auto folder = root / "models2" / std::to_string(i);
      fs::create_directories(folder);
      scope.note_user_picked(folder);
      ASSERT_TRUE(scope.allow_directory(folder.string()));
    }
  });
  bool seen = kelvane::testing::eventually([] { return !shell_services::wait_for_file_writes(std::chrono::seconds(0)); },
                                           std::chrono::seconds(5), std::chrono::milliseconds(0));
  stop = true;
  saver.join();
  EXPECT_TRUE(seen) << "no save was ever waited for";
}

TEST_F(FsScopeTest, DefaultFoldersFollowXdg) {
  struct Case {
    const char* variable;
    fs::path (*folder)();
    const char* fallback;  // under $HOME
  } cases[] = {{"XDG_DATA_HOME", &FsScope::default_data_dir, ".local/share"},
               {"XDG_STATE_HOME", &FsScope::default_state_dir, ".local/state"}};
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  for (const auto& c : cases) {
    const char* old = std::getenv(c.variable);
    std::string saved = old ? old : "";
    setenv(c.variable, "/srv/share", 1);
    EXPECT_EQ(c.folder(), fs::path("/srv/share/com.harrowgate.kelvane")) << c.variable;
    setenv(c.variable, "relative", 1);
    EXPECT_EQ(c.folder(), fs::path(home) / c.fallback / "com.harrowgate.kelvane") << c.variable;
    if (old)
      setenv(c.variable, saved.c_str(), 1);
    else
      unsetenv(c.variable);
  }
  EXPECT_NE(FsScope::default_state_dir(), FsScope::default_data_dir());
}

}  // namespace
