/*
 * Runs the open-url, file-open and audio action nodes. The fixture's RecordingOpener records each
 * open_uri and open_path call and can be told to fail. The tests compare its calls before and
 * after each trigger, and finish waits for each node and extracts its error text. A death-test
 * subclass installs the system opener beside a RecordingDesktop, one desktop Exec line per child
 * process. The audio test relies on FakeSoundPlayer keeping every playback open until release is
 * cancelled, to show that nodes after an audio node do not wait for the sound.
 */
#include "nodes_fixture.h"
#include "support/recording_desktop.h"

using namespace kelvane;
using namespace kelvane::graph;
using namespace kelvane::graph::testing;
using kelvane::testing::eventually;
using kelvane::testing::LogCapture;
using Call = platform::RecordingOpener::Call;

namespace {

// Waits until the engine has announced the node or logged its failure; answers the failure text.
std::string finish(NodesTest& t, const LogCapture& logs, const std::string& id) {
  // Success announces the node once through graph_node_triggered; failure logs "Node execution
  // failed for". Either one ends the wait.
  EXPECT_TRUE(eventually([&] { return t.triggered(id) == 1 || logs.contains("Node execution failed for"); })) << id;
  for (const auto& line : logs.out()) {
    auto at = line.find("Node execution failed for");
    // The error is the rest of the line after the first "): " that follows the marker.
    if (at != std::string::npos) return line.substr(line.find("): ", at) + 3);
  }
  // No failure line yields an empty string, which the cases use to mean Continue.
  return "";
}

}  // namespace

TEST_F(NodesTest, OpenUrlCompletesTheAddressAndHandsItToTheDesktop) {
  struct Case {
    const char* data;
    const char* opened;  // the address the desktop receives, or "" for none
    const char* error;   // the node's error text, or "" for Continue
    const char* shown = nullptr;  // what the lines show of the address, when not all of it
  } cases[] = {
      {R"({"url": "example.com"})", "https://example.com", ""},
      {R"({"url": "http://example.com/a?access_token=T0K#x"})", "http://example.com/a?access_token=T0K#x", "",
       "http://example.com/a"},
      {R"({"url": "example.com#token=T0K"})", "https://example.com#token=T0K", "", "https://example.com"},
      {R"({"url": "https://example.com"})", "https://example.com", ""},
      {R"({"url": "HTTP://example.com"})", "https://HTTP://example.com", ""},
      {R"({"url": " http://example.com"})", "https:// http://example.com", ""},
      {R"({"url": "http://"})", "http://", ""},
      {R"({"url": "https:/"})", "https://https:/", ""},
      {R"({"url": "mailto:a@b.c"})", "mailto:a@b.c", ""},
      {R"({"url": "TEL:+15551234"})", "TEL:+15551234", ""},
      {R"({"url": "localhost:8080/a"})", "https://localhost:8080/a", ""},
      {R"({"url": "file:///etc/passwd"})", "",
       "Failed to open URL file:///etc/passwd: only http, https, mailto and tel addresses are opened"},
      {R"j({"url": "javascript:alert(1)"})j", "",
       "Failed to open URL javascript:alert(1): only http, https, mailto and tel addresses are opened"},
      {R"({})", "", "No URL specified"},
      {R"({"url": 5})", "", "No URL specified"},
      {R"({"url": ""})", "", "URL is empty"},
  };
  Json nodes = Json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) nodes.push_back(node("u" + std::to_string(i), "open-url-action", data(cases[i].data)));
  // Kept apart from the table and triggered only after the opener is set to fail.
  nodes.push_back(node("bad", "open-url-action", data(R"({"url": "https://x"})")));
  start(Json::array({instance("i", true, nodes)}));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto id = "u" + std::to_string(i);
    LogCapture logs;
    // Counting before the trigger lets each case check only its own call.
    auto before = opener->calls().size();
    ASSERT_TRUE(trigger("i", id));
    EXPECT_EQ(finish(*this, logs, id), c.error) << c.data;
    // The output-executed line appears for every case, refused ones included.
    EXPECT_TRUE(logs.contains("[OpenUrlActionNode] Open URL output executed: open-url-action Node")) << c.data;
    auto calls = opener->calls();
    if (*c.opened) {
      ASSERT_EQ(calls.size(), before + 1) << c.data;
      EXPECT_EQ(calls.back(), (Call{"open_uri", c.opened, {}})) << c.data;
      const char* shown = c.shown ? c.shown : c.opened;
      EXPECT_TRUE(logs.contains(fmt::format("[OpenUrlActionNode] Opening URL: {}", shown))) << c.data;
      EXPECT_TRUE(logs.contains(fmt::format("[OpenUrlActionNode] Successfully opened URL: {}", shown))) << c.data;
      // The desktop receives the full address with T0K, but no log line carries it.
      EXPECT_FALSE(logs.contains("T0K")) << c.data;
    } else {
      EXPECT_EQ(calls.size(), before) << c.data;
      // A refused or empty address never reaches the opener.
      EXPECT_FALSE(logs.contains("Opening URL")) << c.data;
    }
  }

  LogCapture logs;
  // From here on, every open_uri call fails with "no handler".
  opener->fail("open_uri", "no handler");
  ASSERT_TRUE(trigger("i", "bad"));
  EXPECT_EQ(finish(*this, logs, "bad"), "Failed to open URL https://x: no handler");
  // The node's failure is the only line on standard error.
  EXPECT_EQ(logs.err(), (std::vector<std::string>{"[OpenUrlActionNode] Failed to open URL https://x: no handler"}));
  EXPECT_FALSE(logs.contains("T0K"));
}

TEST_F(NodesTest, FileOpenHandsThePathToTheDesktopAsIs) {
  // The path reaches open_path unchanged, spaces and shell text included. Log lines name only its
  // last component, or "Unknown file" when there is none, as with "/". fileName replaces the
  // node's name in the executing line. A missing filePath logs and makes no call without failing,
  // while an empty filePath fails.
  struct Case {
    const char* data;
    const char* opened;  // the path the desktop receives, or "" for none
    const char* line;
    const char* error;
  } cases[] = {
      {R"({"filePath": "/home/u/clip one.mp4"})", "/home/u/clip one.mp4",
       "[FileOpenActionNode] Successfully opened file: clip one.mp4", ""},
      {R"({"filePath": "/home/u/a.txt; rm -rf ~", "fileName": "Notes"})", "/home/u/a.txt; rm -rf ~",
       "[FileOpenActionNode] File open output executing: file-open-action Node -> Notes", ""},
      {R"({"filePath": "/"})", "/", "[FileOpenActionNode] Successfully opened file: Unknown file", ""},
      {R"({"label": "F"})", "", "[FileOpenActionNode] File open output node has no file path set: F", ""},
      // An empty path names no file: it fails instead of reporting success.
      {R"({"filePath": ""})", "", "[FileOpenActionNode] Failed to open file Unknown file: Failed to open file: the file path is empty",
       "File open failed: Failed to open file: the file path is empty"},
  };
  Json nodes = Json::array({node("after", "test-stop")}), edges = Json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    nodes.push_back(node("f" + std::to_string(i), "file-open-action", data(cases[i].data)));
    edges.push_back(edge("e" + std::to_string(i), "f" + std::to_string(i), "after"));
  }
  nodes.push_back(node("bad", "file-open-action", data(R"({"filePath": "/x/y.png"})")));
  start(Json::array({instance("i", true, nodes, edges)}));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto id = "f" + std::to_string(i);
    LogCapture logs;
    auto before = opener->calls().size();
    ASSERT_TRUE(trigger("i", id));
    EXPECT_EQ(finish(*this, logs, id), c.error) << c.data;
    EXPECT_TRUE(eventually([&] { return rec->count("after") == i + 1; })) << c.data;  // edges followed either way
    EXPECT_TRUE(logs.contains(c.line)) << c.data;
    auto calls = opener->calls();
    if (*c.opened) {
      ASSERT_EQ(calls.size(), before + 1) << c.data;
      EXPECT_EQ(calls.back(), (Call{"open_path", c.opened, {}})) << c.data;
    } else {
      EXPECT_EQ(calls.size(), before) << c.data;
    }
  }

  LogCapture logs;
  opener->fail("open_path", "no application");
  ASSERT_TRUE(trigger("i", "bad"));
  // The opener's reason "no application" appears under two prefixes in the result, and the
  // standard-error line names the file by its last component, y.png.
  EXPECT_EQ(finish(*this, logs, "bad"), "File open failed: Failed to open file: no application");
  EXPECT_EQ(logs.err(),
            (std::vector<std::string>{"[FileOpenActionNode] Failed to open file y.png: Failed to open file: no application"}));
}

// A line feed could make one address or path several words or lines of a handler's command: both
// nodes refuse what open_url and open_file_with_system refuse, with the same words.
TEST_F(NodesTest, LaunchNodesRefuseControlCharacters) {
  struct Case {
    const char* type;
    Json data;
    const char* error;
  } cases[] = {
      {"open-url-action", {{"url", "https://example.com/a\nb --new-window"}},
       R"(Failed to open URL https://example.com/a\nb --new-window: the address holds control characters)"},
      {"open-url-action", {{"url", "mailto:a@b\u0085"}},
       R"(Failed to open URL mailto:a@b\u{85}: the address holds control characters)"},
      {"file-open-action", {{"filePath", "/home/u/a\nb.txt"}},
       R"(File open failed: Failed to open file: the path /home/u/a\nb.txt holds control characters)"},
      {"file-open-action", {{"filePath", "/home/u/a\x7f.txt"}},
       R"(File open failed: Failed to open file: the path /home/u/a\u{7f}.txt holds control characters)"},
  };
  Json nodes = Json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    nodes.push_back(node("n" + std::to_string(i), cases[i].type, cases[i].data));
  start(Json::array({instance("i", true, nodes)}));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    LogCapture logs;
    ASSERT_TRUE(trigger("i", "n" + std::to_string(i)));
    EXPECT_EQ(finish(*this, logs, "n" + std::to_string(i)), cases[i].error) << cases[i].data;
  }
  // Every case was refused before the opener, which recorded no call.
  EXPECT_TRUE(opener->calls().empty());
}

// The nodes with the desktop's real launcher and a recording handler, each Exec line in a process of
// its own: GIO reads the desktop's files once.
class DesktopNodesDeathTest : public NodesTest {
 public:
  // SetUp reads desktop_opener, and the constructor runs first, so the system opener is installed
  // in place of the recording one.
  DesktopNodesDeathTest() { desktop_opener = platform::make_system_opener(); }

  // Each target through a node of its own; what went wrong, empty when nothing did.
  std::string launch_all(kelvane::testing::RecordingDesktop& desktop, const char* type, const char* key,
                         const std::vector<std::string>& targets) {
    Json nodes = Json::array();
    for (std::size_t i = 0; i < targets.size(); ++i)
      nodes.push_back(node("n" + std::to_string(i), type, {{key, targets[i]}}));
    start(Json::array({instance("i", true, nodes)}));
    std::string problems;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      LogCapture logs;
      if (!trigger("i", "n" + std::to_string(i))) return "not triggered";
      problems += desktop.problems(targets[i], finish(*this, logs, "n" + std::to_string(i)));
    }
    return problems;
  }
};

TEST_F(DesktopNodesDeathTest, EveryAddressAndFileReachesTheHandlerAsData) {
  // The threadsafe style runs each death test in a freshly started copy of the test binary instead
  // of a fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& exec : kelvane::testing::address_exec_lines()) {
    // The child must exit with code 0, and exit_with receives the collected problems.
    EXPECT_EXIT(
        {
          kelvane::testing::RecordingDesktop desktop(exec);
          desktop.exit_with(launch_all(desktop, "open-url-action", "url", kelvane::testing::hostile_addresses()));
        },
        ::testing::ExitedWithCode(0), "")
        << exec;
  }
  for (const auto& exec : kelvane::testing::file_exec_lines()) {
    EXPECT_EXIT(
        {
          kelvane::testing::RecordingDesktop desktop(exec);
          std::vector<std::string> paths;
          for (const auto& name : kelvane::testing::hostile_file_names()) paths.push_back(desktop.file(name));
          desktop.exit_with(launch_all(desktop, "file-open-action", "filePath", paths));
        },
        ::testing::ExitedWithCode(0), "")
        << exec;
  }
}

TEST_F(NodesTest, AudioPlaysInTheBackgroundAtThePercentGiven) {
  // volume is a percent: 50 gives 0.5 and 12.5 gives 0.125. A missing or string volume, such as
  // "80", plays at 0.5. A path ending in "/" is shown by its last directory name. 150, -0.5 and
  // 1e39 are refused; 1e39 exceeds the largest float.
  struct Case {
    const char* data;
    const char* line;  // on standard output when played, on standard error when refused
    float volume;
    bool played = true;
  } cases[] = {
      {R"({"audioFilePath": "/s/ding.wav", "volume": 50})", "[AudioActionNode] Playing audio file: ding.wav at volume 0.5", 0.5f},
      {R"({"audioFilePath": "/s/ding.wav"})", "[AudioActionNode] Playing audio file: ding.wav at volume 0.5", 0.5f},
      {R"({"audioFilePath": "/s/ding.wav", "volume": "80"})", "[AudioActionNode] Playing audio file: ding.wav at volume 0.5", 0.5f},
      {R"({"audioFilePath": "/s/ding.wav", "volume": 100})", "[AudioActionNode] Playing audio file: ding.wav at volume 1", 1.0f},
      {R"({"audioFilePath": "/s/ding.wav", "volume": 0})", "[AudioActionNode] Playing audio file: ding.wav at volume 0", 0.0f},
      {R"({"audioFilePath": "/s/", "volume": 12.5})", "[AudioActionNode] Playing audio file: s at volume 0.125", 0.125f},
      // Out of range: refused by the node before the narrowing to a float, which could overflow.
      {R"({"audioFilePath": "/s/loud.ogg", "volume": 150})",
       "[AudioActionNode] Failed to play audio: volume 150% is outside 0 to 100", 0, false},
      {R"({"audioFilePath": "/s/loud.ogg", "volume": -0.5})",
       "[AudioActionNode] Failed to play audio: volume -0.5% is outside 0 to 100", 0, false},
      {R"({"audioFilePath": "/s/loud.ogg", "volume": 1e39})",
       "[AudioActionNode] Failed to play audio: volume 1000000000000000000000000000000000000000% is outside 0 to 100",
       0, false},
  };
  // A node without a file path only logs, and its edge to "after" is still followed.
  Json nodes = Json::array({node("none", "audio-action", data(R"({"label": "A"})")), node("after", "test-stop")});
  Json edges = Json::array({edge("en", "none", "after")});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    nodes.push_back(node("a" + std::to_string(i), "audio-action", data(cases[i].data)));
    edges.push_back(edge("e" + std::to_string(i), "a" + std::to_string(i), "after"));
  }
  start(Json::array({instance("i", true, nodes, edges)}));
  LogCapture logs;

  ASSERT_TRUE(trigger("i", "none"));
  ASSERT_TRUE(eventually([&] { return rec->count("after") == 1; }));
  EXPECT_TRUE(logs.contains("[AudioActionNode] Audio output node has no file path set: A"));

  // Every sound is still playing while the nodes after them run; a refused one holds up nothing either.
  const auto plays = std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.played; });
  for (std::size_t i = 0; i < std::size(cases); ++i) ASSERT_TRUE(trigger("i", "a" + std::to_string(i)));
  // Ten runs of "after", one from "none" and nine from the cases, complete while every playback is
  // still held open.
  ASSERT_TRUE(eventually([&] { return rec->count("after") == 1 + std::size(cases); }));
  ASSERT_TRUE(eventually([&] { return sound->playbacks().size() == std::size_t(plays); }));
  // No playback has ended yet, so the nodes did not wait for their sounds.
  EXPECT_EQ(sound->finished, 0);
  auto played = sound->playbacks();
  auto errors = logs.err();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    auto it = std::find_if(played.begin(), played.end(), [&](const Playback& p) { return p.node_id == "a" + std::to_string(i); });
    if (!c.played) {
      EXPECT_NE(std::find(errors.begin(), errors.end(), c.line), errors.end()) << c.data;
      EXPECT_EQ(it, played.end()) << c.data;
      continue;
    }
    EXPECT_TRUE(logs.contains(c.line)) << c.data;
    ASSERT_NE(it, played.end()) << c.data;
    // Exact equality holds because 0.5, 1, 0 and 0.125 are exact binary fractions.
    EXPECT_EQ(it->volume, c.volume) << c.data;
  }
  EXPECT_EQ(errors.size(), std::size(cases) - plays);

  // Every playback the node started ends well.
  sound->release.cancel();
  // Each forwarded playback ends once release is cancelled.
  ASSERT_TRUE(eventually([&] { return sound->finished == plays; }));
  // Settling lets any error from the ended playbacks reach the logs before the count below.
  rt::block_on(processor()->settle());
  // fake_play fails a volume outside [0, 1], so an unchanged error count means every forwarded
  // volume was in range.
  EXPECT_EQ(logs.err().size(), std::size(cases) - plays);
}
