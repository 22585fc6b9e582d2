#pragma once
// The page's base folders by their number (the web-view shell's directory numbering), resolved for
// this user on this desktop.
#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace kelvane::shell_services {

enum class BaseDirectory : int {
  Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video, Resource, Temp,
  AppConfig, AppData, AppLocalData, AppCache, AppLog, Desktop, Executable, Font, Home, Runtime, Template,
};

Result<std::filesystem::path> resolve_base_directory(std::int64_t directory);

}  // namespace kelvane::shell_services
