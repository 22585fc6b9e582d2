#pragma once
// Where a page's download is saved: always a new file directly inside the download folder.

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane {

/** The suggested name with "/" and NUL replaced by "_" and leading dots stripped ("download" when nothing is left). */
std::string sanitize_download_name(std::string_view suggested);

/** A path in `folder` for the suggested name that names no existing file: "name.ext", then "name (1).ext", … */
std::filesystem::path download_destination(const std::filesystem::path& folder, std::string_view suggested);

}  // namespace kelvane
