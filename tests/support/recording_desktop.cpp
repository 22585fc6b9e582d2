/*
 * Builds a throw-away XDG desktop in a /tmp folder whose only handler is a script that writes its
 * arguments, NUL-separated, to a record file. The constructor fills {recorder} into the Exec line,
 * writes the desktop entry and mimeapps.list, points the XDG variables at the folder and works in
 * it. After each launch, problems waits for this process's children to end, checks the record and
 * any pwned file against the target, then removes both for the next launch.
 */
#include "support/recording_desktop.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/log.h"
#include "support/eventually.h"

namespace fs = std::filesystem;

namespace kelvane::testing {
namespace {

constexpr const char* kRecorderPlaceholder = "{recorder}";

// Children of this process that have not ended (a zombie has ended).
int live_children() {
  // Entries of /proc that are not processes have no readable stat file and are skipped at the
  // getline check.
  const std::string parent = std::to_string(getpid());
  int n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!in || !std::getline(in, stat)) continue;
    // pid (name) state ppid …; the name may hold blanks and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    // Z and X are the ended states; for "42 (a) b) S 1000", the text after the last ')' gives
    // state S and ppid 1000.
    if (ppid == parent && state != "Z" && state != "X") ++n;
  }
  return n;
}

std::vector<std::string> recorded_words(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> words;
  std::string word;
  while (std::getline(in, word, '\0')) words.push_back(word);
  return words;
}

std::string shown(const std::vector<std::string>& words) {
  std::string out = "[";
  // Words a and b show as ["a", "b"]; the size test leaves the first word without a leading comma.
  for (const auto& w : words) out += (out.size() > 1 ? ", \"" : "\"") + log::escape(w) + "\"";
  return out + "]";
}

}  // namespace

const std::vector<std::string>& hostile_addresses() {
  static const std::vector<std::string> addresses{
      "https://example.com/x;touch pwned",
      "https://example.com/$(touch pwned)",
      "https://example.com/`touch pwned`",
      "https://example.com/?q=1|touch pwned",
      "https://example.com/?a=1&touch pwned&b=2",
      "https://example.com/it's';touch pwned;'",
      "https://example.com/\"$(touch pwned)\";touch pwned",
      "https://example.com/a b;touch pwned",
      "https://example.com/a\\';touch pwned;'\\",
      "mailto:a@b?subject=$(touch pwned)",
      "https://example.com/a\ntouch pwned",
  };
  return addresses;
}

const std::vector<std::string>& hostile_file_names() {
  static const std::vector<std::string> names{
      "a$(touch pwned).txt",     "b`touch pwned`.txt",  "c;touch pwned;.txt", "d'$(touch pwned)'.txt",
      "e\"$(touch pwned)\".txt", "f g|touch pwned.txt", "h&touch pwned&.txt", "i\ntouch pwned.txt",
  };
  return names;
}

const std::vector<std::string>& address_exec_lines() {
  static const std::vector<std::string> lines{
      "{recorder} %u",
      "/bin/sh -c '{recorder} \"$1\"' sh %u",
      "/bin/sh -c \"{recorder} %u\"",
      "/bin/sh -c '{recorder} \"%u\"'",
      "/bin/sh -c \"{recorder} '%u'\"",
  };
  return lines;
}

const std::vector<std::string>& file_exec_lines() {
  static const std::vector<std::string> lines{"{recorder} %f", "/bin/sh -c \"{recorder} %f\""};
  return lines;
}

RecordingDesktop::RecordingDesktop(const std::string& exec) {
  char tmpl[] = "/tmp/kelvane-desktop-XXXXXX";
  folder_ = fs::path(mkdtemp(tmpl));
  fs::create_directories(folder_ / "data/applications");
  fs::create_directories(folder_ / "config");
  fs::create_directories(folder_ / "files");
  const auto recorder = folder_ / "recorder";
  const auto record = (folder_ / "record").string();
  // The script writes record.tmp and renames it, so problems never sees a partly written record.
  std::ofstream(recorder) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > " << record << ".tmp && mv " << record << ".tmp "
                          << record << "\n";
  fs::permissions(recorder, fs::perms::owner_all);

  std::string line = exec;
  // The exec line must hold {recorder}: otherwise find answers npos and replace throws
  // std::out_of_range.
  line.replace(line.find(kRecorderPlaceholder), std::string_view(kRecorderPlaceholder).size(), recorder.string());
  const char* types[] = {"x-scheme-handler/https", "x-scheme-handler/http", "x-scheme-handler/mailto", "text/plain",
                         "application/octet-stream"};
  std::ofstream entry(folder_ / "data/applications/kelvane-recorder.desktop");
  entry << "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" << line << "\nMimeType=";
  std::ofstream defaults(folder_ / "config/mimeapps.list");
  defaults << "[Default Applications]\n";
  // Each type joins the entry's MimeType list and is made to default to this entry in
  // mimeapps.list.
  for (const char* type : types) {
    entry << type << ";";
    defaults << type << "=kelvane-recorder.desktop\n";
  }
  entry << "\n";

  setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
  // These name a folder that is never made, so no system-wide handler or default is found.
  setenv("XDG_DATA_DIRS", (folder_ / "none").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", (folder_ / "none").c_str(), 1);
  // A relative `touch pwned` run by a handler then leaves its file where problems looks for it.
  fs::current_path(folder_);
}

RecordingDesktop::~RecordingDesktop() {
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

std::string RecordingDesktop::file(const std::string& name) {
  const auto path = folder_ / "files" / name;
  // A name with a line feed gets no file, because such a target is expected to be refused before
  // any handler runs.
  if (name.find('\n') == std::string::npos) std::ofstream(path) << "text\n";
  return path.string();
}

std::string RecordingDesktop::problems(const std::string& target, const std::string& error) {
  std::string out;
  auto say = [&](const std::string& what) { out += "\n" + log::escape(target) + ": " + what; };
  // Every handler has ended, and with it whatever its shell ran.
  if (!eventually([] { return live_children() == 0; }, std::chrono::seconds(20))) say("a handler is still running");
  const auto record = folder_ / "record";
  const bool ran = fs::exists(record);
  // A target with a line feed must fail with an error holding "holds control characters" and reach
  // no handler; any other target must succeed.
  if (target.find('\n') != std::string::npos) {
    if (error.find("holds control characters") == std::string::npos)
      say("not refused for its control characters: " + (error.empty() ? "opened" : log::escape(error)));
    if (ran) say("the handler got " + shown(recorded_words(record)));
  } else if (!error.empty()) {
    say("not opened: " + log::escape(error));
  } else if (!ran) {
    say("the handler recorded nothing");
  } else if (auto words = recorded_words(record); words != std::vector<std::string>{target}) {
    say("the handler got " + shown(words));
  }
  if (fs::exists(folder_ / "pwned")) say("`touch pwned` ran");
  std::error_code ec;
  // Removed so that the next launch checked in this process starts without them.
  fs::remove(record, ec);
  fs::remove(folder_ / "pwned", ec);
  return out;
}

void RecordingDesktop::exit_with(const std::string& problems) {
  if (!problems.empty()) std::fprintf(stderr, "%s\n", problems.c_str());
  // Flushed by hand because _Exit below does not flush stdio buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  std::error_code ec;
  fs::remove_all(folder_, ec);
  // Without exit handlers: the runtime's threads may still be running.
  std::_Exit(problems.empty() ? 0 : 1);
}

}  // namespace kelvane::testing
