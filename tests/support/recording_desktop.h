#pragma once
// A desktop whose default handler of web and mail addresses and of text files is a script that records
// the arguments it gets, and the hostile addresses and file names the launch paths are tried with.
// GIO reads the desktop's files once per process, so each desktop lives in a fresh process (a death
// test's), set up before anything is opened there.
#include <filesystem>
#include <string>
#include <vector>

namespace kelvane::testing {

// Addresses that a shell reading them would run `touch pwned` for; the last holds a line feed.
const std::vector<std::string>& hostile_addresses();
// File names of the same kind, for a file a handler gets with %f; the last holds a line feed.
const std::vector<std::string>& hostile_file_names();

// Exec lines of handlers, with {recorder} for the recording script: the address bare, as a shell's
// positional parameter, and inside a shell's command where it stands bare, in double quotes and in
// single quotes.
const std::vector<std::string>& address_exec_lines();
// The same for a file's handler: the path bare and inside a shell's command.
const std::vector<std::string>& file_exec_lines();

class RecordingDesktop {
 public:
  // Points this process's desktop folders at a fresh one whose handler has the Exec line `exec`, and
  // works in that folder, where a `touch pwned` would leave its file.
  explicit RecordingDesktop(const std::string& exec);
  ~RecordingDesktop();
  RecordingDesktop(const RecordingDesktop&) = delete;
  RecordingDesktop& operator=(const RecordingDesktop&) = delete;

  // The absolute path of a file of that name, made in the folder (not for a name with a line feed).
  std::string file(const std::string& name);

  // What went wrong with one launch of `target` (an address or a path) whose path answered `error`
  // (empty for success), once every program this process started has ended: a target with a line
  // feed is refused for its control characters and starts nothing, any other reaches the handler
  // whole as its one argument; and no address made a file. Empty when all is well.
  std::string problems(const std::string& target, const std::string& error);

  // Ends the death test's process with `problems` (empty: all is well) on standard error, the folder
  // removed.
  [[noreturn]] void exit_with(const std::string& problems);

 private:
  std::filesystem::path folder_;
};

}  // namespace kelvane::testing
