// The page-side services through their commands: path texts, files inside the scope, the picked
// folder kept across restarts, the opener scope, the window and dialog services over fakes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/opener/recording_opener.h"
#include "shell/fs_scope.h"
#include "shell/services.h"
#include "shell/window_control.h"
#include "support/fake_app.h"
#include "support/recording_desktop.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using platform::RecordingOpener;
using testing::FakeApp;

// Flattens a command result into one string to compare: an error becomes "error: " plus its
// message, a JSON string comes back without quotes, and any other JSON value comes back as its
// compact dump, so null reads "null" and true reads "true".
std::string text_of(const CommandResult& r) {
  if (!r) return "error: " + r.error();
  return r->is_string() ? r->get<std::string>() : r->dump();
}

// Stands in for the real window. facts() reports the stored state, and perform() records every
// request in done. Only Maximize and SetAlwaysOnTop change that state, so a later query shows
// their effect. The mutex guards state and done, and the test takes it as well before it reads
// done.
class FakeWindow : public WindowControl {
 public:
  Result<WindowFacts> facts() override {
    std::lock_guard lk(mutex);
    return state;
  }
  Result<void> perform(const WindowRequest& r) override {
    std::lock_guard lk(mutex);
    done.push_back(r);
    // SetSize and StartDragging are only recorded: no later query reflects them.
    if (r.op == WindowOp::Maximize) state.maximized = true;
    if (r.op == WindowOp::SetAlwaysOnTop) state.always_on_top = r.flag;
    return {};
  }
  std::mutex mutex;
  WindowFacts state;
  std::vector<WindowRequest> done;
};

// Stands in for the dialog host. choose() records each request and returns answer, which stays
// empty unless a test sets it, and an empty answer reads as a cancelled dialog. show() records
// each message and always answers true.
class FakeDialogs : public DialogHost {
 public:
  Result<std::vector<std::string>> choose(const FileDialogRequest& r) override {
    std::lock_guard lk(mutex);
    requests.push_back(r);
    return answer;
  }
  Result<bool> show(const MessageRequest& r) override {
    std::lock_guard lk(mutex);
    messages.push_back(r);
    return true;
  }
  std::mutex mutex;
  std::vector<std::string> answer;
  std::vector<FileDialogRequest> requests;
  std::vector<MessageRequest> messages;
};

// Each test gets its own temporary tree. data is the scope's data folder, models holds a model
// file that can be reached only once it is picked, and outside holds a file the page must never
// reach. The state folder named to FsScope is not made here.
class Services : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so tmpl must be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/kelvane-services-XXXXXX";
    root = fs::path(mkdtemp(tmpl));
    fs::create_directories(root / "data");
    fs::create_directories(root / "models/hiyori");
    fs::create_directories(root / "outside");
    std::ofstream(root / "outside/secret.txt") << "secret";
    std::ofstream(root / "models/hiyori/hiyori.model3.json") << R"({"Version": 3})";
    app = make_app();
  }
  void TearDown() override { fs::remove_all(root); }

  // Builds a fresh app over the same folders and the same opener. Calling it again partway through
  // a test stands for a restart, so FsScope starts over from whatever records it kept.
  std::unique_ptr<FakeApp> make_app() {
    auto a = std::make_unique<FakeApp>();
    a->registry.manage(std::make_shared<FsScope>(root / "data", root / "state"));
    a->registry.manage<platform::Opener>(opener);
    shell_services::register_commands(a->commands);
    return a;
  }

  // args defaults to an empty object, so a command that takes no arguments can be called by name
  // alone.
  std::string call(const std::string& cmd, Json args = Json::object()) { return text_of(app->invoke(cmd, args)); }
  // Turns a path relative to the test tree into the absolute string the commands expect.
  std::string p(const fs::path& rel) { return (root / rel).string(); }

  fs::path root;
  // A fixture member, so it outlives each app that make_app builds and its recorded calls span
  // restarts.
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::unique_ptr<FakeApp> app;
};

TEST_F(Services, PathHelpers) {
  struct Case {
    std::string cmd;
    Json args;
    std::string answer;
  };
  // Trailing slashes and dot segments are folded away, and an absolute part in join restarts the
  // path. For example, join of "a", "..", "b" gives "b", and an empty path normalizes to ".".
  // dirname of a bare file name is the empty string, not an error, while "/" and "" have no parent
  // at all. A mistyped or out-of-range argument is reported with its name and the command's full
  // name.
  std::vector<Case> cases = {
      {"join", {{"paths", {"/a", "b/", "c.txt"}}}, "/a/b/c.txt"},
      {"join", {{"paths", {"a", "/abs"}}}, "/abs"},
      {"join", {{"paths", {"a", "..", "b"}}}, "b"},
      {"join", {{"paths", Json::array()}}, "."},
      {"normalize", {{"path", "/a/./b/../c/"}}, "/a/c"},
      {"normalize", {{"path", ""}}, "."},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "c.txt"}}, ""},
      {"dirname", {{"path", "/"}}, "error: Path does not have a parent"},
      {"dirname", {{"path", ""}}, "error: Path does not have a parent"},
      {"extname", {{"path", "/a/b.model3.json"}}, "json"},
      {"extname", {{"path", "/a/b"}}, "error: Path does not have an extension"},
      {"extname", {{"path", "/a/.hidden"}}, "error: Path does not have an extension"},
      {"basename", {{"path", "/a/b.txt"}}, "b.txt"},
      {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
      {"basename", {{"path", "/a/dir/"}}, "dir"},
      {"basename", {{"path", "/"}}, "error: Path does not have a basename"},
      {"is_absolute", {{"path", "/x"}}, "true"},
      {"is_absolute", {{"path", "x/y"}}, "false"},
      {"join", {{"paths", "a"}},
       "error: invalid args `paths` for command `plugin:path|join`: invalid type: string \"a\", expected a sequence"},
      {"resolve_directory", {{"directory", 99}}, "error: unknown base directory 99"},
      // 2^32 + 14 is not AppData.
      {"resolve_directory", {{"directory", 4294967310LL}},
       "error: invalid args `directory` for command `plugin:path|resolve_directory`: invalid value: integer "
       "`4294967310`, expected u16"},
      {"resolve_directory", {{"directory", -1}},
       "error: invalid args `directory` for command `plugin:path|resolve_directory`: invalid value: integer `-1`, "
       "expected u16"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("plugin:path|" + c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
  // resolve joins its parts and then normalizes them: "/a/b" followed by "../c" gives "/a/c".
  EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"/a/b", "../c"}}}), "/a/c");

  ::setenv("XDG_DATA_HOME", p("xdg").c_str(), 1);
  // Base directory 14 resolves under XDG_DATA_HOME joined with the app identifier, so pointing
  // that variable into the test tree pins the answer. A given path is normalized and then
  // appended, so "x/../y.json" ends up as "y.json".
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 14}}), p("xdg/com.harrowgate.kelvane"));
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 14}, {"path", "x/../y.json"}}),
            p("xdg/com.harrowgate.kelvane/y.json"));
  ::unsetenv("XDG_DATA_HOME");
}

TEST_F(Services, FilesRoundTripInsideTheDataFolder) {
  auto d = [&](const char* rel) { return p(fs::path("data") / rel); };
  // On a first start the data folder is not there yet: the page makes it by its base-folder number.
  const Json here{{"baseDir", 14}, {"recursive", true}};
  // Removing the data folder imitates a first start. mkdir with baseDir 14 and "." makes it again,
  // and the second, identical mkdir also answers null, so a recursive mkdir accepts a folder that
  // already exists.
  fs::remove(root / "data");
  EXPECT_EQ(call("plugin:fs|mkdir", {{"path", "."}, {"options", here}}), "null");
  EXPECT_TRUE(fs::is_directory(root / "data"));
  EXPECT_EQ(call("plugin:fs|mkdir", {{"path", "."}, {"options", here}}), "null");
  EXPECT_EQ(call("plugin:fs|exists", {{"path", d("sheets")}}), "false");
  // Without recursive, mkdir fails because the parent folder sheets is missing. Only the start of
  // the message is compared.
  EXPECT_EQ(call("plugin:fs|mkdir", {{"path", d("sheets/a")}}).substr(0, 31), "error: failed to create the fol");
  EXPECT_EQ(call("plugin:fs|mkdir", {{"path", d("sheets/a")}, {"options", {{"recursive", true}}}}), "null");
  EXPECT_EQ(call("plugin:fs|write_text_file", {{"path", d("sheets/a/one.txt")}, {"data", "héllo\n"}}), "null");
  // append adds to the file, so the read that follows returns both writes. createNew then fails
  // because the file already exists.
  EXPECT_EQ(call("plugin:fs|write_text_file",
                 {{"path", d("sheets/a/one.txt")}, {"data", "more"}, {"options", {{"append", true}}}}),
            "null");
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", d("sheets/a/one.txt")}}), "héllo\nmore");
  EXPECT_EQ(call("plugin:fs|write_text_file",
                 {{"path", d("sheets/a/one.txt")}, {"data", "x"}, {"options", {{"createNew", true}}}}).substr(0, 22),
            "error: failed to creat");
  // write_file and read_file carry bytes as a JSON array of numbers, one per byte.
  EXPECT_EQ(call("plugin:fs|write_file", {{"path", d("bytes.bin")}, {"data", {0, 255, 10}}}), "null");
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", d("bytes.bin")}}), "[0,255,10]");
  // A path under the data folder by its base-folder number.
  EXPECT_EQ(call("plugin:fs|read_file", {{"path", "bytes.bin"}, {"options", {{"baseDir", 14}}}}), "[0,255,10]");
  EXPECT_EQ(call("plugin:fs|copy_file", {{"fromPath", d("bytes.bin")}, {"toPath", d("sheets/copy.bin")}}), "null");
  EXPECT_EQ(call("plugin:fs|rename", {{"oldPath", d("sheets/copy.bin")}, {"newPath", d("sheets/moved.bin")}}), "null");
  EXPECT_EQ(call("plugin:fs|read_dir", {{"path", d("sheets")}}).size() > 0, true);
  // Each read_dir entry carries name and isDirectory. A trailing slash marks the folders, so a
  // single set checks both fields.
  auto listing = app->invoke("plugin:fs|read_dir", {{"path", d("sheets")}});
  ASSERT_TRUE(listing);
  std::set<std::string> names;
  for (const auto& e : *listing) names.insert(e["name"].get<std::string>() + (e["isDirectory"].get<bool>() ? "/" : ""));
  EXPECT_EQ(names, (std::set<std::string>{"a/", "moved.bin"}));
  // A folder that is not empty is removed only with recursive.
  EXPECT_EQ(call("plugin:fs|remove", {{"path", d("sheets")}}).substr(0, 22), "error: failed to remov");
  EXPECT_EQ(call("plugin:fs|remove", {{"path", d("sheets")}, {"options", {{"recursive", true}}}}), "null");
  EXPECT_EQ(call("plugin:fs|exists", {{"path", d("sheets")}}), "false");
  // The data folder is a root of the scope, so it cannot be removed even with recursive.
  EXPECT_EQ(call("plugin:fs|remove", {{"path", p("data")}, {"options", {{"recursive", true}}}}),
            "error: forbidden path: " + p("data") + " is a root of the file-system scope");
  // The open command is answered with a not-supported error.
  EXPECT_EQ(call("plugin:fs|open", {{"path", d("bytes.bin")}}), "error: not supported on this platform");
}

TEST_F(Services, PathsOutsideTheScopeAreRefused) {
  // link-out points at the outside folder, and dangling points at a file there that does not
  // exist. By name both sit inside data, yet both lead out of it.
  fs::create_symlink(root / "outside", root / "data/link-out");
  fs::create_symlink(root / "outside/new.txt", root / "data/dangling");
  struct Case {
    std::string cmd;
    Json args;
    std::string starts;
  };
  // Only the start of each message is compared. A ".." segment is reported as climbing, a relative
  // path without baseDir as not absolute, and a link to a missing target as a link to nothing.
  // models is refused here because nothing has been picked yet. An out-of-range baseDir fails as
  // an argument error before any path check.
  std::vector<Case> cases = {
      {"read_text_file", {{"path", p("outside/secret.txt")}}, "error: forbidden path: " + p("outside/secret.txt") + " is outside"},
      {"read_text_file", {{"path", p("data/../outside/secret.txt")}}, "error: forbidden path: " + p("data/../outside/secret.txt") + " climbs"},
      {"read_text_file", {{"path", p("data/link-out/secret.txt")}}, "error: forbidden path: "},
      {"write_text_file", {{"path", p("data/link-out/new.txt")}, {"data", "x"}}, "error: forbidden path: "},
      {"write_text_file", {{"path", p("data/dangling")}, {"data", "x"}}, "error: forbidden path: " + p("data/dangling") + " is a link to nothing"},
      {"exists", {{"path", "relative/x"}}, "error: forbidden path: relative/x is not absolute"},
      {"exists", {{"path", "/etc/passwd"}}, "error: forbidden path: /etc/passwd is outside"},
      {"read_dir", {{"path", "/"}}, "error: forbidden path: / is outside"},
      {"exists", {{"path", "../x"}, {"options", {{"baseDir", 14}}}}, "error: forbidden path: ../x climbs"},
      {"exists", {{"path", "x"}, {"options", {{"baseDir", 4294967310LL}}}},
       "error: invalid args `options` for command `plugin:fs|exists`: `baseDir`: invalid value: integer `4294967310`, "
       "expected u16"},
      {"copy_file", {{"fromPath", p("data/x")}, {"toPath", p("outside/x")}}, "error: forbidden path: "},
      {"rename", {{"oldPath", p("outside/secret.txt")}, {"newPath", p("data/s.txt")}}, "error: forbidden path: "},
      {"read_text_file", {{"path", p("models/hiyori/hiyori.model3.json")}}, "error: forbidden path: "},
  };
  for (const auto& c : cases) {
    auto got = call("plugin:fs|" + c.cmd, c.args);
    EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << c.cmd << " " << c.args << " -> " << got;
  }
  // The refused write through the dangling link created nothing, and the secret file is still
  // there.
  EXPECT_FALSE(fs::exists(root / "outside/new.txt"));
  EXPECT_TRUE(fs::exists(root / "outside/secret.txt"));
}

TEST_F(Services, APickedFolderIsReadableAndStaysSoAfterARestart) {
  auto dialogs = std::make_shared<FakeDialogs>();
  dialogs->answer = {p("models")};
  app->registry.manage<DialogHost>(dialogs);
  std::string model = p("models/hiyori/hiyori.model3.json");
  // Before the pick, models lies outside the scope.
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", model}}).substr(0, 22), "error: forbidden path:");

  // Picking a directory in the dialog adds it to the scope, so the model file under it becomes
  // readable through the fs commands.
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}, {"title", "Pick"}}}}), p("models"));
  ASSERT_EQ(dialogs->requests.size(), 1u);
  EXPECT_TRUE(dialogs->requests[0].directory);
  EXPECT_EQ(dialogs->requests[0].title, "Pick");
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", model}}), R"({"Version": 3})");
  EXPECT_EQ(call("plugin:fs|exists", {{"path", p("models/hiyori")}}), "true");

  app = make_app();  // a new start reads the scope file
  // The grant outlives the restart, and outside stays refused, so the pick widened the scope by
  // models alone.
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", model}}), R"({"Version": 3})");
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", p("outside/secret.txt")}}).substr(0, 22),
            "error: forbidden path:");
}

TEST_F(Services, ARootOfTheScopeCannotBeWrittenRemovedOrRenamed) {
  auto dialogs = std::make_shared<FakeDialogs>();
  dialogs->answer = {p("models")};
  app->registry.manage<DialogHost>(dialogs);
  ASSERT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}}}}), p("models"));
  // After the pick there are two roots, data and models.
  fs::remove_all(root / "data");  // not made yet: a write would put a file in its place
  auto root_of = [&](const char* rel) {
    return "error: forbidden path: " + p(rel) + " is a root of the file-system scope";
  };
  struct Case {
    std::string cmd;
    Json args;
    std::string answer;
  };
  // Neither root may be the target of a write, a remove, a rename or a copy. A trailing slash, or
  // "." with baseDir 14, names the same root. Making the data root with mkdir is the one operation
  // allowed on it.
  std::vector<Case> cases = {
      {"write_text_file", {{"path", p("data")}, {"data", "x"}}, root_of("data")},
      {"write_file", {{"path", "."}, {"data", {1}}, {"options", {{"baseDir", 14}}}}, root_of("data")},
      {"write_text_file", {{"path", p("models/")}, {"data", "x"}}, root_of("models")},
      {"remove", {{"path", p("models")}, {"options", {{"recursive", true}}}}, root_of("models")},
      {"rename", {{"oldPath", p("models")}, {"newPath", p("models/x")}}, root_of("models")},
      {"rename", {{"oldPath", p("models/hiyori")}, {"newPath", p("data")}}, root_of("data")},
      {"copy_file", {{"fromPath", p("models/hiyori/hiyori.model3.json")}, {"toPath", p("data")}}, root_of("data")},
      // Making the data folder is what the page should do.
      {"mkdir", {{"path", p("data")}}, "null"},
      {"write_text_file", {{"path", p("data/a.txt")}, {"data", "x"}}, "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("plugin:fs|" + c.cmd, c.args), c.answer) << c.cmd << " " << c.args;
  // The refused calls left the model file in place and put no file where data belongs; the mkdir
  // made data a folder.
  EXPECT_TRUE(fs::is_directory(root / "data"));
  EXPECT_TRUE(fs::is_regular_file(root / "models/hiyori/hiyori.model3.json"));
}

// The page writing a scope file of its own making must not widen the scope at the next start, not even
// when the user picked a folder that holds the real one.
TEST_F(Services, ThePageCannotGrantItselfTheDisk) {
  // A scope file that claims the whole disk. The page may write it into its data folder, because
  // there it is just an ordinary file.
  const std::string everything = R"({"allowed":["/"]})";
  EXPECT_EQ(call("plugin:fs|write_text_file",
                 {{"path", "fs-scope.json"}, {"data", everything}, {"options", {{"baseDir", 14}}}}),
            "null");
  EXPECT_EQ(call("plugin:fs|write_text_file", {{"path", p("data/fs-scope.json")}, {"data", everything}}), "null");

  auto dialogs = std::make_shared<FakeDialogs>();
  // The pick grants the whole test tree, and that tree holds the state folder, where the real
  // scope records live.
  dialogs->answer = {root.string()};
  app->registry.manage<DialogHost>(dialogs);
  ASSERT_EQ(call("plugin:dialog|open", {{"options", {{"directory", true}}}}), root.string());
  // scope_file() names the file where FsScope keeps its records. The pick has just written it.
  const std::string scope_file = app->registry.get<FsScope>().scope_file().string();
  ASSERT_TRUE(fs::exists(scope_file));
  // forged/state copies the layout of the real state folder, so a rename could try to swap it in.
  fs::create_directories(root / "forged/state");
  auto held = [&](const std::string& path) {
    return "error: forbidden path: " + path + " holds the file-system scope's own records";
  };
  auto outside = [&](const std::string& path) {
    return "error: forbidden path: " + path + " is outside the folders the page may reach";
  };
  struct Case {
    std::string cmd;
    Json args;
    std::string answer;
  };
  // Even with root granted, the state folder and its scope file stay outside what the page may
  // reach, whether the call reads, writes, removes, renames or copies onto them. root itself holds
  // those records, so it cannot be removed or replaced by a rename. Writing a forged scope file
  // anywhere else still succeeds.
  std::vector<Case> cases = {
      {"write_text_file", {{"path", scope_file}, {"data", everything}}, outside(scope_file)},
      {"read_text_file", {{"path", scope_file}}, outside(scope_file)},
      {"remove", {{"path", p("state")}, {"options", {{"recursive", true}}}}, outside(p("state"))},
      {"write_text_file", {{"path", p("forged/state/fs-scope.json")}, {"data", everything}}, "null"},
      {"rename", {{"oldPath", p("forged/state")}, {"newPath", p("state")}}, outside(p("state"))},
      {"rename", {{"oldPath", p("state")}, {"newPath", p("moved")}}, outside(p("state"))},
      {"rename", {{"oldPath", p("forged")}, {"newPath", root.string()}}, held(root.string())},
      {"remove", {{"path", root.string()}, {"options", {{"recursive", true}}}}, held(root.string())},
      {"copy_file", {{"fromPath", p("forged/state/fs-scope.json")}, {"toPath", scope_file}}, outside(scope_file)},
  };
  for (const auto& c : cases) EXPECT_EQ(call("plugin:fs|" + c.cmd, c.args), c.answer) << c.cmd << " " << c.args;

  // After the restart, neither forged file has widened anything. System files and a key under HOME
  // stay outside, and the only grant is root. If HOME is unset, /root stands in for it.
  app = make_app();  // the next start
  const char* home = std::getenv("HOME");
  for (const std::string& path : {std::string("/etc/passwd"), std::string(home ? home : "/root") + "/.ssh/id_ed25519"})
    EXPECT_EQ(call("plugin:fs|exists", {{"path", path}}), outside(path)) << path;
  EXPECT_EQ(app->registry.get<FsScope>().granted(), std::vector<fs::path>{root});
}

TEST_F(Services, DialogAnswers) {
  auto dialogs = std::make_shared<FakeDialogs>();
  // With no DialogHost registered, every dialog command reports that the window is not open.
  EXPECT_EQ(call("plugin:dialog|open"), "error: dialogs need the program's window, which is not open");
  app->registry.manage<DialogHost>(dialogs);
  EXPECT_EQ(call("plugin:dialog|open"), "null");  // cancelled
  // With multiple set, open returns every picked path as an array. save returns the first answer
  // as a plain string.
  dialogs->answer = {p("data/a.json"), p("data/b.json")};
  EXPECT_EQ(call("plugin:dialog|open", {{"options", {{"multiple", true}}}}),
            Json::array({p("data/a.json"), p("data/b.json")}).dump());
  EXPECT_EQ(call("plugin:dialog|save", {{"options", {{"defaultPath", "sheet.pdf"}}}}), p("data/a.json"));
  // A picked file widens nothing.
  EXPECT_TRUE(app->registry.get<FsScope>().granted().empty());
  // ask goes through show() with the labels Yes and No, so it answers true from the fake. An
  // unknown message kind is refused before it reaches the host, so exactly two messages are
  // recorded.
  EXPECT_EQ(call("plugin:dialog|ask", {{"message", "Sure?"}}), "true");
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Hi"}, {"kind", "warning"}}), "null");
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "Hi"}, {"kind", "loud"}}),
            "error: invalid args `kind` for command `plugin:dialog|message`: unknown variant `loud`, expected one of "
            "`info`, `warning`, `error`");
  ASSERT_EQ(dialogs->messages.size(), 2u);
  EXPECT_EQ(dialogs->messages[0].ok_label, "Yes");
  EXPECT_EQ(dialogs->messages[0].cancel_label, "No");
  EXPECT_EQ(dialogs->messages[1].kind, "warning");
}

TEST_F(Services, OpenerKeepsToItsScope) {
  // http(s), mailto and tel addresses pass. A file URL is refused before it reaches the opener.
  // fail() makes open_uri fail with the given message, and the command passes that message through
  // unchanged.
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://example.org/kelvane"}}), "null");
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "mailto:me@example.org"}}), "null");
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            "error: Not allowed to open url file:///etc/passwd");
  opener->fail("open_uri", "no handler");
  EXPECT_EQ(call("plugin:opener|open_url", {{"url", "tel:+123"}}), "error: no handler");
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"path", "/tmp/x"}}), "null");
  // A list goes to the file manager in one request, and only up to a bound.
  std::vector<std::string> sixteen;
  // Sixteen paths are the bound. A list of seventeen is refused whole and nothing is sent, while
  // an empty list succeeds and makes no call at all.
  for (int i = 0; i < 16; ++i) sixteen.push_back("/tmp/f" + std::to_string(i));
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", sixteen}}), "null");
  auto seventeen = sixteen;
  seventeen.push_back("/tmp/g");
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", seventeen}}),
            "error: too many paths to reveal: 17 (at most 16)");
  EXPECT_EQ(call("plugin:opener|reveal_item_in_dir", {{"paths", Json::array()}}), "null");
  // A single path and a list each arrive as one reveal_paths call, and the refused requests leave
  // no entry.
  std::vector<RecordingOpener::Call> want = {{"open_uri", "https://example.org/kelvane", {}},
                                             {"open_uri", "mailto:me@example.org", {}},
                                             {"open_uri", "tel:+123", {}},
                                             {"reveal_paths", "", {"/tmp/x"}},
                                             {"reveal_paths", "", sixteen}};
  EXPECT_EQ(opener->calls(), want);
}

// A line feed could make one address or path several words or lines of a handler's command.
TEST_F(Services, OpenerRefusesControlCharacters) {
  // Control characters are refused in addresses and in paths, and that includes DEL and a control
  // character beyond ASCII. In the error text the path is escaped, so its line feed shows as \n. A
  // list fails as a whole because of one bad member, and the opener is never called.
  struct Case {
    std::string cmd;
    Json args;
    std::string answer;
  } cases[] = {
      {"open_url", {{"url", "https://example.org/a\nb --new-window"}}, "error: the address holds control characters"},
      {"open_url", {{"url", "mailto:a@b\u0085"}}, "error: the address holds control characters"},
      {"reveal_item_in_dir", {{"path", "/tmp/a\nb"}}, R"(error: the path /tmp/a\nb holds control characters)"},
      {"reveal_item_in_dir", {{"paths", {"/tmp/x", "/tmp/a\x7f"}}},
       R"(error: the path /tmp/a\u{7f} holds control characters)"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("plugin:opener|" + c.cmd, c.args), c.answer) << c.args;
  EXPECT_TRUE(opener->calls().empty());
}

// The real launcher and a recording handler, each Exec line in a process of its own: GIO reads the
// desktop's files once.
TEST(OpenerServiceDeathTest, EveryAddressReachesTheHandlerAsData) {
  // The threadsafe style re-runs the test binary for each child instead of forking the parent's
  // current state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& exec : testing::address_exec_lines()) {
    EXPECT_EXIT(
        {
          testing::RecordingDesktop desktop(exec);
          FakeApp app;
          app.registry.manage<platform::Opener>(platform::make_system_opener());
          shell_services::register_opener_commands(app.commands);
          std::string problems;
          for (const auto& address : testing::hostile_addresses()) {
            // Each hostile address goes through the real command. The handler's view and any
            // refusal are passed to desktop.problems, the gathered problems go to exit_with, and
            // the test expects exit code 0.
            auto r = app.invoke("plugin:opener|open_url", Json{{"url", address}});
            problems += desktop.problems(address, r ? "" : r.error());
          }
          desktop.exit_with(problems);
        },
        ::testing::ExitedWithCode(0), "")
        << exec;
  }
}

TEST_F(Services, WindowCommandsReachTheWindow) {
  // With no WindowControl registered, queries fail and get_all_windows lists no window.
  EXPECT_EQ(call("plugin:window|is_maximized", {{"label", "main"}}), "error: window not found: the window is not open");
  EXPECT_EQ(call("plugin:window|get_all_windows"), "[]");
  auto window = std::make_shared<FakeWindow>();
  // inner_size reports these values back as width and height.
  window->state.inner_width = 1200;
  window->state.inner_height = 800;
  app->registry.manage<WindowControl>(window);
  EXPECT_EQ(call("plugin:window|is_maximized", {{"label", "main"}}), "false");
  EXPECT_EQ(call("plugin:window|maximize", {{"label", "main"}}), "null");
  EXPECT_EQ(call("plugin:window|is_maximized", {{"label", "main"}}), "true");
  EXPECT_EQ(call("plugin:window|set_always_on_top", {{"label", "main"}, {"value", true}}), "null");
  EXPECT_EQ(call("plugin:window|is_always_on_top", {{"label", "main"}}), "true");
  // set_always_on_top needs value, so leaving it out is an argument error and not a false.
  EXPECT_EQ(call("plugin:window|set_always_on_top", {{"label", "main"}}),
            "error: invalid args `value` for command `plugin:window|set_always_on_top`: command "
            "plugin:window|set_always_on_top missing required key value");
  EXPECT_EQ(call("plugin:window|inner_size", {{"label", "main"}}), R"({"width":1200,"height":800})");
  // Only the label main names a window, so any other label is not found.
  EXPECT_EQ(call("plugin:window|minimize", {{"label", "other"}}), "error: window not found: other");
  // A logical size is recorded with physical false. A negative width is refused before it reaches
  // the window. Queries record nothing, so exactly four requests reach done.
  EXPECT_EQ(call("plugin:window|set_size", {{"label", "main"}, {"value", {{"Logical", {{"width", 900}, {"height", 600}}}}}}),
            "null");
  EXPECT_EQ(call("plugin:window|set_size", {{"label", "main"}, {"value", {{"Logical", {{"width", -1}, {"height", 600}}}}}}),
            "error: invalid args `value` for command `plugin:window|set_size`: the size must be positive");
  EXPECT_EQ(call("plugin:window|start_dragging", {{"label", "main"}}), "null");
  EXPECT_EQ(call("plugin:window|get_all_windows"), R"(["main"])");
  EXPECT_EQ(call("plugin:webview|internal_toggle_devtools"), "error: not supported on this platform");
  // Takes FakeWindow's lock before reading done, as its own methods do.
  std::lock_guard lk(window->mutex);
  ASSERT_EQ(window->done.size(), 4u);
  EXPECT_EQ(window->done[0].op, WindowOp::Maximize);
  EXPECT_EQ(window->done[1].op, WindowOp::SetAlwaysOnTop);
  EXPECT_TRUE(window->done[1].flag);
  EXPECT_EQ(window->done[2].op, WindowOp::SetSize);
  EXPECT_EQ(window->done[2].width, 900);
  EXPECT_FALSE(window->done[2].physical);
  EXPECT_EQ(window->done[3].op, WindowOp::StartDragging);
}

TEST_F(Services, AppOsAndEvents) {
  // App facts and OS facts are fixed values. arch and version differ from machine to machine, so
  // they are checked only for being non-empty and not an error.
  EXPECT_EQ(call("plugin:app|name"), "Kelvane");
  EXPECT_EQ(call("plugin:app|version"), "2.1.0");
  EXPECT_EQ(call("plugin:app|identifier"), "com.harrowgate.kelvane");
  EXPECT_EQ(call("plugin:os|platform"), "linux");
  EXPECT_EQ(call("plugin:os|family"), "unix");
  EXPECT_EQ(call("plugin:os|os_type"), "linux");
  EXPECT_EQ(call("plugin:os|exe_extension"), "");
  EXPECT_FALSE(call("plugin:os|arch").empty());
  EXPECT_FALSE(call("plugin:os|version").starts_with("error"));
  // locale_tag drops the codeset after "." and the modifier after "@", and turns "_" into "-", so
  // "de_DE.UTF-8" becomes "de-DE". C and POSIX give no tag.
  EXPECT_EQ(shell_services::locale_tag("de_DE.UTF-8"), "de-DE");
  EXPECT_EQ(shell_services::locale_tag("en_US@euro"), "en-US");
  EXPECT_EQ(shell_services::locale_tag("C.UTF-8"), std::nullopt);
  EXPECT_EQ(shell_services::locale_tag("POSIX"), std::nullopt);
  EXPECT_EQ(call("plugin:menu|new"), "error: not supported on this platform");
  EXPECT_EQ(call("plugin:tray|new"), "error: not supported on this platform");

  // An emitted event reaches the app's emitted list with its payload unchanged. A name that holds
  // a space is refused.
  EXPECT_EQ(call("plugin:event|emit", {{"event", "page-said"}, {"payload", {{"n", 1}}}}), "null");
  auto got = app->emitted("page-said");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, (Json{{"n", 1}}));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "bad name"}}),
            "error: invalid args `event` for command `plugin:event|emit`: only alphanumeric, '-', '/', ':', '_' "
            "permitted for event names");
  // Each listen returns a fresh id as text, and unlisten takes that id back as a number.
  auto first = call("plugin:event|listen", {{"event", "graph_changed"}, {"handler", 3}});
  auto second = call("plugin:event|listen", {{"event", "graph_changed"}, {"handler", 4}});
  EXPECT_NE(first, second);
  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "graph_changed"}, {"eventId", std::stoll(first)}}), "null");
}

}  // namespace
}  // namespace kelvane
