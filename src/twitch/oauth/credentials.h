#pragma once
// The application's Twitch client id and secret: from the process environment, or else from a `.env`
// file in the working directory (never its parents). The file's values stay in memory; the process
// environment is never written.
#include <filesystem>
#include <map>
#include <string>

#include "common/result.h"

namespace kelvane::twitch {

struct TwitchCredentials {
  std::string client_id;
  std::string client_secret;
};

// The names we take from a `.env` file; any other line is skipped unread.
inline constexpr std::string_view kClientIdVariable = "TWITCH_CLIENT_ID";
inline constexpr std::string_view kClientSecretVariable = "TWITCH_CLIENT_SECRET";

// `dir`/.env, one NAME=VALUE a line ("export " before the name, blank lines, '#' comments and values in
// single or double quotes allowed). "path not found" when the file does not exist; an error names a
// line by its number only, never its text.
Result<std::map<std::string, std::string>> read_env_file(const std::filesystem::path& dir);

// Prints the warning of a failed `.env` load and the success line, as every Twitch command does.
Result<TwitchCredentials> load_twitch_credentials(const std::filesystem::path& dir);

}  // namespace kelvane::twitch
