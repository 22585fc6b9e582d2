#pragma once
// Handing things to the desktop: an address to its default handler, a file to the application that the
// desktop associates with it, a folder view with the file selected, a program with one argument list.
// Nothing goes through a command interpreter, and nothing waits for the started program.
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace kelvane::platform {

class Opener {
 public:
  virtual ~Opener() = default;

  // An address or a path holding a control character is refused before it reaches any handler: a line
  // feed could make one address several words or lines of a handler's command. Every launch path
  // meets the same check here, with the same error.

  // The desktop's default handler for the address; the error is the desktop's own text.
  Result<void> open_uri(const std::string& uri);
  // The application associated with the file's type.
  Result<void> open_path(const std::string& path);
  // The file manager showing the file's folder, with the file selected where it can.
  Result<void> reveal_path(const std::string& path);
  // The same for several files at once, with one request to the file manager.
  Result<void> reveal_paths(const std::vector<std::string>& paths);
  // `program` (searched on PATH when it holds no slash) with exactly `args`, each a path.
  Result<void> launch(const std::string& program, const std::vector<std::string>& args);

 private:
  // The same calls once the check has passed.
  virtual Result<void> checked_open_uri(const std::string& uri) = 0;
  virtual Result<void> checked_open_path(const std::string& path) = 0;
  virtual Result<void> checked_reveal_path(const std::string& path) = 0;
  virtual Result<void> checked_reveal_paths(const std::vector<std::string>& paths) = 0;
  virtual Result<void> checked_launch(const std::string& program, const std::vector<std::string>& args) = 0;
};

// The Linux desktop's opener over GIO.
std::shared_ptr<Opener> make_system_opener();

// Sets a variable for this process and the helpers it starts itself (the web view's processes), which
// no program that the opener starts inherits. A value already set (the user's own) stays, and is passed
// on as before. Call before any thread starts.
void set_own_environment(const char* name, const char* value);

}  // namespace kelvane::platform
