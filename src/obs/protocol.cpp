/*
 * Base64 and SHA-256 combine into the authentication string. Request status codes map to names for
 * error texts. Semantic version strings are parsed and printed in a plain and a debug form, and
 * is_op tests a message's op field. None of these functions keeps state between calls.
 */
#include "obs/protocol.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <charconv>
#include <utility>

#include "common/text.h"

namespace kelvane::obs {

// Packs each three bytes into 24 bits and emits four 6-bit indices, and pads a tail of one or two
// bytes with "=". Example: 4 bytes make one full group plus a one-byte tail, so two characters and
// "==" follow. That is 8 in all, which is what reserve computes as (4+2)/3*4.
std::string base64_encode(std::string_view bytes) {
  static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
             std::uint8_t(bytes[i + 2]);
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += kTable[(n >> 6) & 63];
    out += kTable[n & 63];
  }
  if (auto rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += rest == 2 ? kTable[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Returns the 32 raw digest bytes, not hex, as a string ready for base64_encode.
std::string sha256(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string auth_string(std::string_view password, std::string_view salt, std::string_view challenge) {
  // For a 32-byte digest base64_encode gives 44 characters: ten whole groups make 40, and the
  // two-byte tail adds three characters plus one "=".
  std::string secret = base64_encode(sha256(std::string(password) + std::string(salt)));
  return base64_encode(sha256(secret + std::string(challenge)));
}

// Scans a fixed table in order. A code not listed, and code 0, yield "Unknown".
std::string_view request_status_name(std::int64_t code) {
  static constexpr std::pair<std::int64_t, std::string_view> kNames[] = {
      {0, "Unknown"},
      {10, "NoError"},
      {100, "Success"},
      {203, "MissingRequestType"},
      {204, "UnknownRequestType"},
      {205, "GenericError"},
      {206, "UnsupportedRequestBatchExecutionType"},
      {207, "NotReady"},
      {300, "MissingRequestField"},
      {301, "MissingRequestData"},
      {400, "InvalidRequestField"},
      {401, "InvalidRequestFieldType"},
      {402, "RequestFieldOutOfRange"},
      {403, "RequestFieldEmpty"},
      {404, "TooManyRequestFields"},
      {500, "OutputRunning"},
      {501, "OutputNotRunning"},
      {502, "OutputPaused"},
      {503, "OutputNotPaused"},
      {504, "OutputDisabled"},
      {505, "StudioModeActive"},
      {506, "StudioModeNotActive"},
      {600, "ResourceNotFound"},
      {601, "ResourceAlreadyExists"},
      {602, "InvalidResourceType"},
      {603, "NotEnoughResources"},
      {604, "InvalidResourceState"},
      {605, "InvalidInputKind"},
      {606, "ResourceNotConfigurable"},
      {607, "InvalidFilterKind"},
      {700, "ResourceCreationFailed"},
      {701, "ResourceActionFailed"},
      {702, "RequestProcessingFailed"},
      {703, "CannotAct"},
  };
  for (const auto& [c, name] : kNames)
    if (c == code) return name;
  return "Unknown";
}

namespace {
// On success advances s past the digits. A value too large for 64 bits, or text that does not
// start with a digit, fails.
bool read_number(std::string_view& s, std::uint64_t& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || p == s.data()) return false;
  s.remove_prefix(static_cast<std::size_t>(p - s.data()));
  return true;
}
}  // namespace

// Reads major.minor.patch, then an optional "-pre" up to any "+", then an optional "+build" to the
// end. Example: "5.5.6-beta1+abc" gives 5, 5, 6, pre "beta1" and build "abc". "1.2" fails for lack
// of a second dot, "1.2.3-" and "1.2.3+" fail on an empty part, and a leading zero as in "01"
// reads as 1.
Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view s = text;
  auto bad = [&] { return fail(fmt::format("invalid semantic version {}", text::debug_str(text))); };
  if (!read_number(s, v.major) || s.empty() || s.front() != '.') return bad();
  s.remove_prefix(1);
  if (!read_number(s, v.minor) || s.empty() || s.front() != '.') return bad();
  s.remove_prefix(1);
  if (!read_number(s, v.patch)) return bad();
  if (!s.empty() && s.front() == '-') {
    auto end = s.find('+');
    v.pre = std::string(s.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    if (v.pre.empty()) return bad();
    s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
  }
  if (!s.empty() && s.front() == '+') {
    v.build = std::string(s.substr(1));
    if (v.build.empty()) return bad();
    s = {};
  }
  if (!s.empty()) return bad();
  return v;
}

std::string plain_form(const SemVer& v) {
  std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

std::string debug_form(const SemVer& v) {
  std::string out = fmt::format("Version {{ major: {}, minor: {}, patch: {}", v.major, v.minor, v.patch);
  if (!v.pre.empty()) out += fmt::format(", pre: Prerelease({})", text::debug_str(v.pre));
  if (!v.build.empty()) out += fmt::format(", build: BuildMetadata({})", text::debug_str(v.build));
  return out + " }";
}

// Gives false for a missing, non-integer or different op, and for a message that is not an object.
bool is_op(const Json& message, OpCode op) {
  if (!message.is_object()) return false;
  auto it = message.find("op");
  return it != message.end() && it->is_number_integer() && it->get<std::int64_t>() == static_cast<std::int64_t>(op);
}

}  // namespace kelvane::obs
