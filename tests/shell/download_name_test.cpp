// Names and places of the web view's downloads.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/download_name.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Each "/" and NUL becomes "_" and leading dots are dropped, so "../../etc/passwd" gives
// "_.._etc_passwd". Names left empty or blank, such as "..", "" or "  ", become "download", and
// non-ASCII text is kept.
TEST(DownloadName, ReplacesSlashesAndNulAndStripsLeadingDots) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Warm.effects.json", "Warm.effects.json"},
      {std::string("a/b\0c.csv", 9), "a_b_c.csv"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"...hidden.md", "hidden.md"},
      {"/abs.pdf", "_abs.pdf"},
      {"..", "download"},
      {"", "download"},
      {"  ", "download"},
      {"名前 (1).json", "名前 (1).json"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_download_name(c.in), c.out) << c.in;
}

// Each test gets a folder named after the process id, created before and removed after.
class DownloadDestination : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_); }
  void TearDown() override { fs::remove_all(root_); }
  void touch(const std::string& name) { std::ofstream(root_ / name) << "x"; }
  fs::path root_ = fs::temp_directory_path() / ("kelvane-download-" + std::to_string(::getpid()));
};

// Whatever the name holds, the result sits directly in the folder and its file name never starts
// with a dot.
TEST_F(DownloadDestination, StaysDirectlyInTheFolderWhateverTheName) {
  for (std::string name : {"../escape.json", "/etc/passwd", "..", ".bashrc", "a/../../b"}) {
    fs::path target = download_destination(root_, name);
    EXPECT_EQ(target.parent_path(), root_) << name;
    EXPECT_NE(target.filename().string().front(), '.') << name;
  }
}

// The counter goes before everything from the first dot. "Warm.effects.json" skips the taken "(1)"
// and gives "Warm (2).effects.json", and a name without a dot gets " (1)" at its end.
TEST_F(DownloadDestination, CountsPastTakenNamesBeforeTheWholeEnding) {
  EXPECT_EQ(download_destination(root_, "Warm.effects.json"), root_ / "Warm.effects.json");
  touch("Warm.effects.json");
  touch("Warm (1).effects.json");
  EXPECT_EQ(download_destination(root_, "Warm.effects.json"), root_ / "Warm (2).effects.json");
  touch("notes");
  EXPECT_EQ(download_destination(root_, "notes"), root_ / "notes (1)");
  // A dangling link counts as taken: the download never writes through it.
  fs::create_symlink(root_ / "missing", root_ / "link.txt");
  EXPECT_EQ(download_destination(root_, "link.txt"), root_ / "link (1).txt");
}

}  // namespace
}  // namespace kelvane
