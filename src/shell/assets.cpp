/*
 * Serves the page's embedded files and local files. A request path becomes a key, which is found
 * by binary search in the sorted table, Brotli-decoded to its recorded size and typed by its
 * ending. HTML documents also get a content security policy built from the table's script digests,
 * the page's inline digests and the given origins. A local file must pass percent-decoding,
 * canonicalisation, the caller's admits test, a regular-file test and a size cap, and every
 * refusal gives the same error.
 */
#include "shell/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "common/url.h"

namespace kelvane {
namespace {

// An empty ending matches any string.
bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Empty parts are skipped, so {"ipc:", "", "ws:", "wss:"} gives "ipc: ws: wss:" with no double
// space.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += p;
  }
  return out;
}

}  // namespace

// lower_bound needs the entries sorted with string_view's < ordering; without that, present keys
// can be missed.
const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

std::string_view content_type_for(std::string_view key) {
  // The first matching ending in list order wins, and the match is case-sensitive, so "A.PNG"
  // falls through to application/octet-stream.
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},      {".js", "text/javascript"}, {".mjs", "text/javascript"},
      {".css", "text/css"},        {".svg", "image/svg+xml"},  {".webp", "image/webp"},
      {".png", "image/png"},       {".ico", "image/x-icon"},   {".json", "application/json"},
      {".woff2", "font/woff2"},    {".ttf", "font/ttf"},       {".wasm", "application/wasm"},
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},    {".gif", "image/gif"},
  };
  for (const auto& [end, type] : kTypes)
    if (ends_with(key, end)) return type;
  return "application/octet-stream";
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path) {
  std::string_view p = path;
  // One trailing slash is removed before decoding, so "/docs/" gives the key "/docs" and tries
  // "/docs", "/docs.html" and "/docs/index.html" in turn.
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = url_decode(p, UrlEncoding::Unreserved);
  std::string_view rest = decoded;
  if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // An empty path, or "/" alone, maps straight to "/index.html".
  std::string key = rest.empty() ? "/index.html" : "/" + std::string(rest);
  // The last candidate sends any unknown path to the index page; null comes back only when
  // "/index.html" itself is missing.
  for (const auto& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if (auto* e = table.find(candidate)) return e;
  return nullptr;
}

std::string content_security_policy(const AssetTable& table, const AssetEntry& page, const PolicyOrigins& origins) {
  // The script sources keep this order: self, WebAssembly compilation, the table's digests, then
  // the page's inline digests.
  std::vector<std::string> script{"'self'", "'wasm-unsafe-eval'"};
  for (auto d : table.script_digests) script.emplace_back(d);
  for (auto d : page.inline_script_digests) script.emplace_back(d);

  std::vector<std::string> img{"'self'", "asset:"};
  for (const auto& o : origins.assets) img.push_back(o);
  img.insert(img.end(), {"blob:", "data:"});

  // A vector keeps the directives in a fixed order, each written as "name sources" and joined by
  // "; ".
  std::vector<std::pair<std::string, std::string>> directives = {
      {"default-src", "'self' asset:"},
      {"connect-src", join({"ipc:", origins.ipc, "ws:", "wss:"})},
      {"script-src", join(script)},
      {"style-src", "'unsafe-inline' 'self'"},
      {"img-src", join(img)},
      {"media-src", "'self' blob: data:"},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name + " " + sources;
  }
  return out;
}

Result<ServedAsset> serve_local_file(std::string_view path,
                                     const std::function<bool(const std::filesystem::path&)>& admits) {
  namespace fs = std::filesystem;
  std::string decoded = url_decode(path, UrlEncoding::Unreserved);
  fs::path requested(decoded);
  // One answer for every refusal, so the page learns nothing of files outside its folders.
  auto refused = fail(fmt::format("not allowed: {}", decoded));
  // A NUL inside the decoded path, or a relative path, is refused before the file system is
  // touched.
  if (decoded.find('\0') != std::string::npos || !requested.is_absolute()) return refused;
  std::error_code ec;
  // canonical resolves links and ".." and fails for a missing file, so admits judges the final
  // real path.
  fs::path real = fs::canonical(requested, ec);
  if (ec || !admits(real) || !fs::is_regular_file(real, ec)) return refused;
  auto size = fs::file_size(real, ec);
  // Files over kMaxLocalFile (64 MiB) are refused before any buffer is allocated.
  if (ec || size > kMaxLocalFile) return refused;
  std::ifstream in(real, std::ios::binary);
  std::string body(size, '\0');
  // A short read, such as a file that shrank after its size was taken, is refused.
  if (!in.read(body.data(), static_cast<std::streamsize>(size))) return refused;
  // The content type comes from the resolved path, so a link's target decides it by its own
  // ending.
  return ServedAsset{real.string(), std::string(content_type_for(real.string())), std::move(body), std::nullopt};
}

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size, std::size_t raw_size) {
  // raw_size sets both the buffer size and the length required, so output that is shorter, or
  // longer than the buffer, fails.
  std::string out(raw_size, '\0');
  std::size_t decoded = raw_size;
  auto r = BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != raw_size) return fail("corrupt embedded asset");
  return out;
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path, const PolicyOrigins& origins) {
  const AssetEntry* e = resolve_asset(table, path);
  if (!e) return fail(fmt::format("asset not found: {}", path));
  auto body = brotli_decompress(e->data, e->size, e->raw_size);
  if (!body) return fail(body.error());
  ServedAsset out{std::string(e->key), std::string(content_type_for(e->key)), std::move(*body), std::nullopt};
  // The policy is added by the resolved key, so a request for "/" that resolves to "/index.html"
  // gets one.
  if (ends_with(e->key, ".html")) out.content_security_policy = content_security_policy(table, *e, origins);
  return out;
}

}  // namespace kelvane
