#pragma once
// What a process id tells about its program, read from /proc.
#include <cstdint>
#include <optional>
#include <string>

namespace kelvane::platform {

struct ProcessFacts {
  std::string name;                 // file name of the executable, or a fallback naming the id
  std::optional<std::string> path;  // absent when /proc does not give it
};

// Never fails: a process that is gone gives "UnknownProcess_{id}", one whose executable cannot be
// read gives its command name, else "Process_{id}".
ProcessFacts process_info(std::uint32_t pid);

}  // namespace kelvane::platform
