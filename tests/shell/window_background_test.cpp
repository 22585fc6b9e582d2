// The colour under the page before its first frame, from the page's record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/window_background.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

constexpr BackgroundColour rgb(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
const BackgroundColour kLight = rgb(0xfd, 0xf1, 0xf8), kDark = rgb(0x17, 0x17, 0x17);
const std::string kRecord = R"({"theme":"system","light":"#a0b0c0","dark":"#102030","opacity":0.8})";

TEST(WindowBackground, FollowsTheRecordsChoiceAndTheDesktopForSystem) {
  struct Case {
    std::string record;
    bool system_dark;
    BackgroundColour shown;
  };
  const Case cases[] = {
      {kRecord, false, rgb(0xa0, 0xb0, 0xc0, 0.8)},
      {kRecord, true, rgb(0x10, 0x20, 0x30, 0.8)},
      {R"({"theme":"light","light":"#A0B0C0","dark":"#102030"})", true, rgb(0xa0, 0xb0, 0xc0)},
      {R"({"theme":"dark","light":"#a0b0c0","dark":"#102030"})", false, rgb(0x10, 0x20, 0x30)},
      // No record yet, or one that cannot be read: the default theme, which follows the desktop.
      {"", false, kLight},
      {"", true, kDark},
      {"not json", false, kLight},
      {"[1,2]", true, kDark},
      {std::string(R"({"theme":"dark")") + '\0' + "}", false, kLight},
      {std::string(200, '[') + std::string(200, ']'), false, kLight},
      // Fields of the wrong kind fall back one by one.
      {R"({"theme":5,"light":"#a0b0c0"})", false, rgb(0xa0, 0xb0, 0xc0)},
      {R"({"theme":"dark","dark":"#10203"})", false, kDark},
      {R"({"theme":"dark","dark":"#1020300"})", false, kDark},
      {R"({"theme":"dark","dark":"#10203g"})", false, kDark},
      {R"({"theme":"dark","dark":"102030"})", false, kDark},
      {R"({"theme":"dark","dark":"red"})", false, kDark},
      {R"({"theme":"dark","dark":["#102030"]})", false, kDark},
      {R"({"theme":"sepia","light":"#a0b0c0"})", false, rgb(0xa0, 0xb0, 0xc0)},
      // The opacity as the page reads its own: outside 0.2 to 1, or not a number, fully opaque.
      {R"({"opacity":0.2})", false, rgb(0xfd, 0xf1, 0xf8, 0.2)},
      {R"({"opacity":0.1})", false, kLight},
      {R"({"opacity":-1})", false, kLight},
      {R"({"opacity":7})", false, kLight},
      {R"({"opacity":"0.5"})", false, kLight},
      {R"({"opacity":1e999})", false, kLight},
  };
  for (const auto& c : cases) EXPECT_EQ(window_background(c.record, c.system_dark), c.shown) << c.record;
}

class WindowBackgroundRecord : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_); }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& text) { std::ofstream(root_ / kWindowBackgroundFile, std::ios::binary) << text; }
  fs::path root_ = fs::temp_directory_path() / ("kelvane-window-background-" + std::to_string(::getpid()));
};

TEST_F(WindowBackgroundRecord, ReadsTheRecordOfTheDataFolderOnly) {
  EXPECT_EQ(read_window_background_record(root_), "");
  EXPECT_EQ(read_window_background_record(root_ / "missing"), "");
  write(kRecord);
  EXPECT_EQ(read_window_background_record(root_), kRecord);
  // Larger than any record the page writes: not read at all.
  write(std::string(1 << 20, ' ') + kRecord);
  EXPECT_EQ(read_window_background_record(root_), "");
  fs::remove(root_ / kWindowBackgroundFile);
  fs::create_directory(root_ / kWindowBackgroundFile);
  EXPECT_EQ(read_window_background_record(root_), "");
}

}  // namespace
}  // namespace kelvane
