// The window records' texts: ignored processes, title repair, process facts and the page payload.
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/json.h"
#include "platform/focus/process_info.h"
#include "platform/focus/x11_windows.h"
#include "windows_focus/window_records.h"

using namespace kelvane;
using windows_focus::WindowInfo;

namespace {

TEST(WindowRecords, IgnoresTheDesktopShellsInAnyCase) {
  struct Case {
    const char* name;
    bool ignored;
  } cases[] = {{"explorer.exe", true}, {"Explorer.EXE", true}, {"explorer2.exe", false},
               {"SEARCHUI.EXE", true}, {"ApplicationFrameHost.exe", true}, {"gnome-shell", true},
               {"plasmashell", true}, {"xfce4-panel", true}, {"notepad.exe", false}, {"gnome-shell2", false},
               {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(windows_focus::should_ignore_process(WindowInfo{c.name, "t", 1, {}, {}}), c.ignored) << c.name;
}

TEST(WindowRecords, TitlesAreRepairedAndCutAt511Utf16Units) {
  EXPECT_EQ(platform::repair_title("ok\xff"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(platform::repair_title(std::string(600, 'a')), std::string(511, 'a'));
  // A character outside the basic plane takes two units and is not split.
  std::string emoji = "\xF0\x9F\x98\x80";
  std::string long_title = std::string(510, 'a') + emoji;
  EXPECT_EQ(platform::repair_title(long_title), std::string(510, 'a'));
  EXPECT_EQ(platform::repair_title(std::string(509, 'a') + emoji), std::string(509, 'a') + emoji);
  EXPECT_EQ(windows_focus::window_info_of({"", 0}).window_title, "Unknown");
}

TEST(WindowRecords, ProcessFactsComeFromProc) {
  auto self = platform::process_info(static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(self.name, "windows_focus_tests");
  ASSERT_TRUE(self.path);
  EXPECT_TRUE(self.path->ends_with("/windows_focus_tests"));
  // An id no process has.
  auto gone = platform::process_info(4000000000u);
  EXPECT_EQ(gone.name, "UnknownProcess_4000000000");
  EXPECT_FALSE(gone.path);
}

TEST(WindowRecords, FocusChangeIsWrittenInItsKeyOrderWithNulls) {
  windows_focus::FocusChange change{std::nullopt, WindowInfo{"a", "t", 7, std::nullopt, std::nullopt},
                                    "2025-03-07T18:04:05Z"};
  // Ordered JSON compares its keys in order.
  EXPECT_EQ(rec::write(change),
            OJson::parse(R"({"previous_app":null,"current_app":{"process_name":"a","window_title":"t",)"
                         R"("process_id":7,"executable_path":null,"icon_data":null},)"
                         R"("timestamp":"2025-03-07T18:04:05Z"})"));
}

}  // namespace
