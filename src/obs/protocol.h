#pragma once
// Pieces of the obs-websocket 5 protocol that need no connection: the authentication string, the
// request status names and the semantic versions OBS reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kelvane::obs {

inline constexpr int kRpcVersion = 1;
inline constexpr int kAuthenticationFailedCloseCode = 4009;

// The message kinds of obs-websocket 5, the "op" field of every message.
enum class OpCode : int {
  Hello = 0,
  Identify = 1,
  Identified = 2,
  Reidentify = 3,
  Event = 5,
  Request = 6,
  RequestResponse = 7,
  RequestBatch = 8,
  RequestBatchResponse = 9,
};

// Whether a message's "op" is `op`.
bool is_op(const Json& message, OpCode op);

std::string base64_encode(std::string_view bytes);
std::string sha256(std::string_view bytes);
// base64(sha256(base64(sha256(password + salt)) + challenge))
std::string auth_string(std::string_view password, std::string_view salt, std::string_view challenge);

// "Success", "ResourceNotFound" …; "Unknown" for a code the protocol does not list.
std::string_view request_status_name(std::int64_t code);

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};
// "29.0.2", "5.5.6-beta1+abc"; a text without three numeric parts is refused.
Result<SemVer> parse_semver(std::string_view text);
// 31.0.2, with "-pre" and "+build" when present.
std::string plain_form(const SemVer& v);
// Version { major: 5, minor: 5, patch: 6 }, with pre and build fields when present.
std::string debug_form(const SemVer& v);

}  // namespace kelvane::obs
