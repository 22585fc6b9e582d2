/*
 * Tests the general commands (get_platform, open_url, open_file_with_system and
 * allow_directory_in_fs_scope) by invoking them through a FakeApp. The app's registry holds a
 * RecordingOpener in place of the desktop opener and an FsScope rooted in a fresh temporary
 * folder. The opener double records each call and can be told to fail, so tests compare exactly
 * which calls a command made. LogCapture checks which log lines appear. Further tests call openers
 * directly: any opener refuses control characters, and the system opener runs no shell.
 */
#include "commands/general.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/log.h"
#include "platform/opener/opener.h"
#include "platform/opener/recording_opener.h"
#include "shell/fs_scope.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

using namespace kelvane;
using kelvane::platform::RecordingOpener;
using kelvane::testing::FakeApp;
using Call = RecordingOpener::Call;
namespace fs = std::filesystem;

namespace {

// Folds success and failure into one string so a single EXPECT_EQ covers both: a success holding
// JSON null becomes "null", and a failure becomes its message.
std::string answer_text(const CommandResult& r) { return r ? r->dump() : r.error(); }

class GeneralCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kelvane-general-XXXXXX";
    root = fs::path(mkdtemp(tmpl));
    fs::create_directories(root / "data");
    fs::create_directories(root / "models/hiyori");
    // The state folder is not created here. Whatever allow_directory needs of it is left to
    // FsScope.
    scope = std::make_shared<FsScope>(root / "data", root / "state");
    // The double is registered under the Opener interface, so commands that look up
    // platform::Opener receive the recorder.
    app.registry.manage<platform::Opener>(opener);
    app.registry.manage(scope);
    general::register_commands(app.commands);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
  // Initialised in the class body, so the pointer exists before SetUp hands it to the registry.
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<FsScope> scope;
  FakeApp app;
};

// The payload is ignored in every case: an object, JSON null or none at all yields the same
// answer.
TEST_F(GeneralCommands, GetPlatformNamesLinuxWhateverThePayload) {
  EXPECT_EQ(answer_text(app.invoke("get_platform")), R"("linux")");
  EXPECT_EQ(answer_text(app.invoke("get_platform", Json::parse(R"({"x":[1,{"y":null}]})"))), R"("linux")");
  EXPECT_EQ(answer_text(app.invoke("get_platform", Json(nullptr))), R"("linux")");
}

TEST_F(GeneralCommands, OpenUrlHandsOnlyWebMailAndPhoneAddressesToTheDesktop) {
  const std::string refused = ": only http, https, mailto and tel addresses are opened";
  const std::string control = ": the address holds control characters";
  struct Case {
    std::string url;
    std::string refusal;  // empty when opened
    std::string logged;   // what the log line shows of the address
  } cases[] = {
      {"https://www.twitch.tv/", "", "https://www.twitch.tv/"},
      {"http://localhost:8001/x?y=1", "", "http://localhost:8001/x"},
      // A token in the query or fragment stays out of the log.
      {"https://id.example.com/cb?access_token=s3cret&x=1#access_token=s3cret", "", "https://id.example.com/cb"},
      {"https://example.com/#s3cret?x", "", "https://example.com/"},
      {"HTTPS://example.com", "", "HTTPS://example.com"},
      {"mailto:someone@example.com", "", "mailto:someone@example.com"},
      {"tel:+441234567", "", "tel:+441234567"},
      {"file:///etc/passwd", refused, "file:///etc/passwd"},
      {"javascript:alert(1)", refused, "javascript:alert(1)"},
      {"/usr/bin/xterm", refused, "/usr/bin/xterm"},
      {"", refused, ""},
      {" https://example.com", refused, " https://example.com"},
      {"ftp://example.com/a", refused, "ftp://example.com/a"},
      {"https", refused, "https"},
      {"smb://host/share", refused, "smb://host/share"},
      {"vtubestudio://x", refused, "vtubestudio://x"},
      {"https://example.com/a\nb --new-window", control, "https://example.com/a\\nb --new-window"},
      {"https://example.com/a\tb", control, "https://example.com/a\\tb"},
      {"https://example.com/\u0085x", control, "https://example.com/\\u{85}x"},
      {"https://example.com/\u007f", control, "https://example.com/\\u{7f}"},
  };
  // Each case, opened or refused, must log exactly one "Opening URL" line. The line is written
  // even when the address is then refused.
  for (const auto& c : cases) {
    kelvane::testing::LogCapture logs;
    // The count is taken per case, so each check sees only the call this invocation added.
    auto before = opener->calls().size();
    auto r = app.invoke("open_url", Json{{"url", c.url}});
    if (c.refusal.empty()) {
      EXPECT_EQ(answer_text(r), "null") << c.url;
      ASSERT_EQ(opener->calls().size(), before + 1) << c.url;
      // The opener receives the full address, query and token included. Only the log line is
      // trimmed.
      EXPECT_EQ(opener->calls().back(), (Call{"open_uri", c.url, {}}));
    } else {
      // The refusal text escapes the address the same way the log does.
      EXPECT_EQ(answer_text(r), "Failed to open URL " + log::escape(c.url) + c.refusal) << c.url;
      EXPECT_EQ(opener->calls().size(), before) << c.url;
    }
    EXPECT_THAT(logs.out(), ::testing::ElementsAre("[OpenURL] Opening URL: " + c.logged)) << c.url;
  }
}

TEST_F(GeneralCommands, OpenUrlFailuresCarryTheDesktopsText) {
  // From here on, open_uri in the double answers with this text instead of succeeding.
  opener->fail("open_uri", "No application is registered as handling this file");
  EXPECT_EQ(answer_text(app.invoke("open_url", Json{{"url", "https://example.com"}})),
            "Failed to open URL https://example.com: No application is registered as handling this file");
  // A missing key fails at argument parsing, before any opener call. That is why only one call is
  // counted below.
  EXPECT_EQ(answer_text(app.invoke("open_url", Json::object())),
            "invalid args `url` for command `open_url`: command open_url missing required key url");
  EXPECT_EQ(opener->calls().size(), 1u);
}

TEST_F(GeneralCommands, OpenFileWithSystemActions) {
  // The case order shows which check comes first. A missing or null openWith and an unknown action
  // are reported before the path is looked at (see the "a.png" cases). Action names are matched
  // exactly, so "Reveal" and "OPEN" are unknown. An openWith made only of whitespace, including
  // non-ASCII spaces, counts as empty. Otherwise the name is passed on with its blanks. Paths must
  // be absolute and free of control characters.
  struct Case {
    const char* args;
    const char* answer;
    std::vector<Call> calls;  // what reached the opener
  } cases[] = {
      {R"({"filePath":"/m/a.png","action":"open"})", "null", {{"open_path", "/m/a.png", {}}}},
      {R"({"filePath":"/m/a.png","action":"reveal"})", "null", {{"reveal_path", "/m/a.png", {}}}},
      {R"({"filePath":"/m/a.png","action":"open-with","openWith":"gimp"})", "null",
       {{"launch", "gimp", {"/m/a.png"}}}},
      // The program is started with the name as given: the blank is kept.
      {R"({"filePath":"/m/a b;rm -rf x","action":"open-with","openWith":" gimp"})", "null",
       {{"launch", " gimp", {"/m/a b;rm -rf x"}}}},
      {R"({"filePath":"/m/a.png","action":"open-with"})", "No application specified for open-with action", {}},
      {R"({"filePath":"/m/a.png","action":"open-with","openWith":null})",
       "No application specified for open-with action", {}},
      {R"({"filePath":"/m/a.png","action":"open-with","openWith":""})", "Application name cannot be empty", {}},
      {R"({"filePath":"/m/a.png","action":"open-with","openWith":" \t\n\u3000\u00a0"})",
       "Application name cannot be empty", {}},
      {R"({"filePath":"/m/a.png","action":"Reveal"})", "Unknown action: Reveal", {}},
      {R"({"filePath":"/m/a.png","action":"OPEN"})", "Unknown action: OPEN", {}},
      {R"({"filePath":"/m/a.png","action":""})", "Unknown action: ", {}},
      {R"({"filePath":"/m/a.png","action":"open","extra":1})", "null", {{"open_path", "/m/a.png", {}}}},
      {R"({})",
       "invalid args `filePath` for command `open_file_with_system`: command open_file_with_system missing required "
       "key filePath",
       {}},
      {R"({"filePath":"/m/a.png"})",
       "invalid args `action` for command `open_file_with_system`: command open_file_with_system missing required key "
       "action",
       {}},
      // The path a user chose is absolute and one line; "open" still takes any such name.
      {R"({"filePath":"/home/ü/a b (1).png","action":"open"})", "null", {{"open_path", "/home/ü/a b (1).png", {}}}},
      {R"({"filePath":"/home/a\nb.txt","action":"open"})",
       R"(Failed to open file: the path /home/a\nb.txt holds control characters)", {}},
      {R"({"filePath":"/home/a\u0085b.txt","action":"reveal"})",
       R"(Failed to reveal file: the path /home/a\u{85}b.txt holds control characters)", {}},
      {R"({"filePath":"a.png","action":"reveal"})", "Failed to reveal file: the path a.png is not absolute", {}},
      {R"({"filePath":"","action":"open"})", "Failed to open file: the path  is not absolute", {}},
      {R"({"filePath":"./a.png","action":"open-with","openWith":"gimp"})",
       "Failed to open file with gimp: the path ./a.png is not absolute", {}},
      {R"({"filePath":"a.png","action":"open-with"})", "No application specified for open-with action", {}},
      {R"({"filePath":"a.png","action":"Open"})", "Unknown action: Open", {}},
      {R"({"filePath":"/m/a.png","action":"open-with","openWith":7})",
       "invalid args `openWith` for command `open_file_with_system`: invalid type: integer `7`, expected a string", {}},
  };
  for (const auto& c : cases) {
    kelvane::testing::LogCapture logs;
    // The whole list is copied here, and the new tail is sliced off after the call.
    auto before = opener->calls();
    auto r = app.invoke("open_file_with_system", Json::parse(c.args));
    EXPECT_EQ(answer_text(r), c.answer) << c.args;
    auto after = opener->calls();
    std::vector<Call> added(after.begin() + static_cast<long>(before.size()), after.end());
    EXPECT_EQ(added, c.calls) << c.args;
    // Unlike open_url, this command writes no log line, whatever the outcome.
    EXPECT_TRUE(logs.out().empty()) << c.args;
  }
}

// Each action's failure carries its own prefix followed by the double's text unchanged. The
// leading blank of " gimp" survives into the message.
TEST_F(GeneralCommands, OpenFileWithSystemStartFailures) {
  opener->fail("open_path", "no handler");
  opener->fail("reveal_path", "no file manager");
  opener->fail("launch", "Failed to execute child process “ gimp” (No such file or directory)");
  auto run = [&](const char* args) { return answer_text(app.invoke("open_file_with_system", Json::parse(args))); };
  EXPECT_EQ(run(R"({"filePath":"/a","action":"open"})"), "Failed to open file: no handler");
  EXPECT_EQ(run(R"({"filePath":"/a","action":"reveal"})"), "Failed to reveal file: no file manager");
  EXPECT_EQ(run(R"({"filePath":"/a","action":"open-with","openWith":" gimp"})"),
            "Failed to open file with  gimp: Failed to execute child process “ gimp” (No such file or directory)");
}

// Every opener, the test double included, refuses a control character before any handler sees it:
// the window's links and the sign-in page reach the desktop through no command's own check.
TEST(Openers, RefuseControlCharactersBeforeAnyHandler) {
  // The results are gathered in the array's initialiser, so every call has run before the loop
  // checks them.
  RecordingOpener opener;
  struct Case {
    Result<void> result;
    std::string error;
  } cases[] = {
      {opener.open_uri("https://example.com/a\nb"), "the address holds control characters"},
      {opener.open_uri("https://example.com/\u009b"), "the address holds control characters"},
      {opener.open_path("/home/a\tb.txt"), R"(the path /home/a\tb.txt holds control characters)"},
      {opener.reveal_path("/home/a\x7f"), R"(the path /home/a\u{7f} holds control characters)"},
      {opener.reveal_paths({"/home/a", "/home/b\r"}), R"(the path /home/b\r holds control characters)"},
      {opener.launch("gimp", {"/home/a\nb.png"}), R"(the path /home/a\nb.png holds control characters)"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.error;
    EXPECT_EQ(c.result.error(), c.error);
  }
  // No case was recorded, because the check refuses before the call is logged.
  EXPECT_TRUE(opener.calls().empty());
}

// The real launcher, only where it cannot start anything: the programs do not exist.
TEST(SystemOpener, LaunchFailureIsReportedAndNothingIsSearchedThroughAShell) {
  auto opener = platform::make_system_opener();
  // A missing absolute program fails, and the error names it.
  auto missing = opener->launch("/nonexistent/kelvane-no-such-program", {"/tmp/x"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), ::testing::HasSubstr("kelvane-no-such-program"));
  // With a shell, "true; x" would run `true`; as a program name it is just not found.
  EXPECT_FALSE(opener->launch("true; kelvane-no-such-program", {}));
  // The leading blank is not trimmed, so no program of that name is found.
  EXPECT_FALSE(opener->launch(" true", {}));
}

TEST_F(GeneralCommands, AllowDirectoryAdmitsOnlyPickedFolders) {
  const std::string picked = (root / "models").string();
  {
    kelvane::testing::LogCapture logs;
    EXPECT_EQ(answer_text(app.invoke("allow_directory_in_fs_scope", Json{{"directoryPath", picked}})),
              fmt::format("Failed to allow directory: {} was not picked in the folder dialog", picked));
    EXPECT_THAT(logs.out(), ::testing::ElementsAre("[FSScope] Allowing directory in filesystem scope: " + picked));
  }
  // Marks the folder as chosen in the folder dialog, which is what allow_directory requires.
  scope->note_user_picked(root / "models");
  // Two rounds show that granting a folder already granted still succeeds and logs both lines
  // again.
  for (int i = 0; i < 2; ++i) {
    kelvane::testing::LogCapture logs;
    EXPECT_EQ(answer_text(app.invoke("allow_directory_in_fs_scope", Json{{"directoryPath", picked}})), "null");
    EXPECT_THAT(logs.out(), ::testing::ElementsAre("[FSScope] Allowing directory in filesystem scope: " + picked,
                                                  "[FSScope] Successfully allowed directory: " + picked));
  }
  // A grant covers files at any depth below the folder.
  EXPECT_TRUE(scope->is_allowed(root / "models/hiyori/hiyori.model3.json"));
  EXPECT_FALSE(scope->is_allowed(root / "elsewhere"));
}

TEST_F(GeneralCommands, AllowDirectoryArgumentErrorPrintsNothing) {
  kelvane::testing::LogCapture logs;
  // Argument parsing fails before the handler runs, so not even the "Allowing" line appears.
  EXPECT_EQ(answer_text(app.invoke("allow_directory_in_fs_scope", Json::object())),
            "invalid args `directoryPath` for command `allow_directory_in_fs_scope`: command "
            "allow_directory_in_fs_scope missing required key directoryPath");
  EXPECT_TRUE(logs.out().empty());
}

}  // namespace
