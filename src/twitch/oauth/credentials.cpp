/*
 * Reads the `.env` file and resolves the Twitch client id and secret. read_env_file checks every
 * line's form but keeps only the two wanted names. load_twitch_credentials then looks up each name
 * in the process environment first and in the file second. A value in either place counts only
 * when it is valid UTF-8.
 */
#include "twitch/oauth/credentials.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "common/log.h"
#include "common/utf8.h"

namespace kelvane::twitch {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool wanted(std::string_view name) { return name == kClientIdVariable || name == kClientSecretVariable; }

// ASCII letters, digits and '_' only; a leading digit is accepted.
bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// A quoted value ends at its closing quote; an unquoted one at a " #" comment.
std::optional<std::string> value_of(std::string_view raw) {
  raw = trim(raw);
  if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
    // Quotes have no escapes: the first matching quote after the opening one closes the value.
    auto close = raw.find(raw.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto rest = trim(raw.substr(close + 1));
    // Text after the closing quote must be a comment. `"a b" # note` gives `a b`, but `"a" x`
    // gives nullopt, which read_env_file reports as an unterminated value.
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    return std::string(raw.substr(1, close - 1));
  }
  // Only a '#' with a space before it starts a comment, so `abc #x` gives `abc` while `abc#x`
  // stays whole.
  if (auto hash = raw.find(" #"); hash != std::string_view::npos) raw = trim(raw.substr(0, hash));
  return std::string(raw);
}

// The value of a set variable that is valid UTF-8; a set but empty value counts.
std::optional<std::string> from_environment(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  std::string value(v);
  // A value that changes on a lossy UTF-8 round trip is treated as unset, so the `.env` value can
  // still be used.
  if (utf8::lossy(value) != value) return std::nullopt;
  return value;
}

}  // namespace

Result<std::map<std::string, std::string>> read_env_file(const std::filesystem::path& dir) {
  auto file = dir / ".env";
  std::error_code ec;
  // The error_code overload throws nothing; if the check itself fails, the result also reads as
  // "path not found".
  if (!std::filesystem::exists(file, ec)) return fail("path not found");
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read {}: {}", file.string(), std::strerror(errno)));
  std::map<std::string, std::string> out;
  std::string line;
  // Blank and comment lines are counted too, so a line number matches the file as a person sees
  // it.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    std::string_view text = trim(line);
    if (text.empty() || text.front() == '#') continue;
    if (text.starts_with("export ")) text = trim(text.substr(7));
    auto eq = text.find('=');
    // One malformed line fails the whole file, even when its name is not one that is kept.
    if (eq == std::string_view::npos || !valid_name(trim(text.substr(0, eq))))
      return fail(fmt::format("line {}: expected NAME=VALUE", number));
    auto name = trim(text.substr(0, eq));
    auto value = value_of(text.substr(eq + 1));
    if (!value) return fail(fmt::format("line {}: unterminated quoted value", number));
    // When a wanted name repeats, the later line overwrites the earlier one.
    if (wanted(name)) out[std::string(name)] = std::move(*value);
  }
  return out;
}

Result<TwitchCredentials> load_twitch_credentials(const std::filesystem::path& dir) {
  auto file = read_env_file(dir);
  // A failed file is only logged; the environment can still supply both values.
  if (!file) log::err("[TwitchOAuth] Warning: Could not load .env file: {}", file.error());
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    if (auto v = from_environment(name)) return v;
    if (!file) return std::nullopt;
    auto it = file->find(std::string(name));
    if (it == file->end() || utf8::lossy(it->second) != it->second) return std::nullopt;
    return it->second;
  };
  auto id = lookup(kClientIdVariable);
  // The id is checked before the secret, so when both are missing only the id is reported.
  if (!id) return fail("TWITCH_CLIENT_ID not found in environment variables or compile-time constants");
  auto secret = lookup(kClientSecretVariable);
  if (!secret) return fail("TWITCH_CLIENT_SECRET not found in environment variables or compile-time constants");
  log::out("[TwitchOAuth] Successfully loaded Twitch credentials");
  return TwitchCredentials{std::move(*id), std::move(*secret)};
}

}  // namespace kelvane::twitch
