/*
 * Turns a page's suggested download name into one plain file name, then into a path in the
 * download folder that names nothing yet, adding a counter until the name is free.
 */
#include "shell/download_name.h"

#include <fmt/format.h>

#include <system_error>

namespace kelvane {

namespace fs = std::filesystem;

std::string sanitize_download_name(std::string_view suggested) {
  std::string name(suggested);
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  // Example: "..notes" becomes "notes", and "..." becomes empty and so "download", as does a name
  // of only spaces or tabs.
  name.erase(0, name.find_first_not_of('.'));
  if (name.find_first_not_of(" \t") == std::string::npos) return "download";
  return name;
}

fs::path download_destination(const fs::path& folder, std::string_view suggested) {
  const std::string name = sanitize_download_name(suggested);
  // The counter goes before the whole ending, so "Warm.effects.json" becomes "Warm (1).effects.json".
  const std::size_t dot = name.find('.');
  const std::string stem = name.substr(0, dot);
  const std::string ending = dot == std::string::npos ? "" : name.substr(dot);
  fs::path candidate = folder / name;
  std::error_code ec;
  // symlink_status makes a link count as taken even when it names nothing.
  for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n)
    candidate = folder / fmt::format("{} ({}){}", stem, n, ending);
  return candidate;
}

}  // namespace kelvane
