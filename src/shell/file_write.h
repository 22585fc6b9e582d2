#pragma once
// A file written whole or not at all: the data goes to a new file beside the target, reaches the disk
// and is then renamed over the target, so a stop or a failure at any point leaves the old content.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace kelvane::shell_services {

struct WriteMode {
  bool append = false;      // the data follows the old content
  bool create = true;       // a missing target is made
  bool create_new = false;  // the target must not exist yet
};

// Points inside a write where a test looks at the target or makes the write fail there.
enum class WriteStep { PartWritten, BeforeRename };
using WriteHook = std::function<Result<void>(WriteStep)>;

// A link at `target` stays a link: the file it names is replaced. A replaced file keeps its permission
// bits; a new one gets the usual ones (0666 less the umask).
Result<void> write_whole_file(const std::filesystem::path& target, std::string_view data, WriteMode mode,
                              const WriteHook& hook = {});

// Waits, at most `bound`, until no write is in progress, so that the end of the process cuts none;
// false when one still is.
bool wait_for_file_writes(std::chrono::steady_clock::duration bound);

}  // namespace kelvane::shell_services
