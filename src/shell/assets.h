#pragma once
// The page's files, carried inside the executable as Brotli streams (written at build time by
// tools/asset_pack), and the rules by which the shell serves them.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kelvane {

struct AssetEntry {
  std::string_view key;  // the path in the built page folder, with a leading "/"
  const unsigned char* data;
  std::size_t size;
  std::size_t raw_size;
  // Digests of the inline script elements of an ".html" document ('sha256-...').
  std::span<const std::string_view> inline_script_digests;
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by key
  // One 'sha256-...' source per ".js" asset, for the page document's script-src.
  std::span<const std::string_view> script_digests;

  const AssetEntry* find(std::string_view key) const;
};

// The table compiled into the executable.
const AssetTable& embedded_assets();

// The origins of the door through which the page is served, as the policy names them.
struct PolicyOrigins {
  std::string ipc;                  // where the page's bridge lives
  std::vector<std::string> assets;  // where the asset scheme serves local files
};

struct ServedAsset {
  std::string key;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // only for ".html"
};

std::string_view content_type_for(std::string_view key);

// The key that serves `path` (a request path, query already removed): the path itself, then with
// ".html", then with "/index.html", then "/index.html". Nothing when even that is missing.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path);

// The policy text sent with a page document.
std::string content_security_policy(const AssetTable& table, const AssetEntry& page, const PolicyOrigins& origins);

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path, const PolicyOrigins& origins);

// The asset scheme: a local file by its absolute path (percent-encoded, as a request path gives it).
// Links and ".." are resolved before `admits` judges the path, so neither leads out of a granted folder.
inline constexpr const char* kAssetScheme = "asset";
inline constexpr std::size_t kMaxLocalFile = 64 * 1024 * 1024;
Result<ServedAsset> serve_local_file(std::string_view path, const std::function<bool(const std::filesystem::path&)>& admits);

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size);

}  // namespace kelvane
