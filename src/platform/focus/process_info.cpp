#include "platform/focus/process_info.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "common/utf8.h"

namespace kelvane::platform {

ProcessFacts process_info(std::uint32_t pid) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fmt::format("/proc/{}", pid);
  if (pid == 0 || !fs::is_directory(dir, ec)) return {fmt::format("UnknownProcess_{}", pid), std::nullopt};
  ProcessFacts out;
  auto exe = fs::read_symlink(dir / "exe", ec);
  if (!ec && !exe.empty()) {
    out.path = utf8::lossy(exe.string());
    out.name = utf8::lossy(exe.filename().string());
  }
  if (out.name.empty()) {
    std::ifstream comm(dir / "comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty())
      out.name = utf8::lossy(name);
    else
      out.name = fmt::format("Process_{}", pid);
  }
  return out;
}

}  // namespace kelvane::platform
