/*
 * Checks a custom parameter definition, or one injected value, against a fixed series of rules.
 * Each check returns the first failure it finds: the definition's own rules, then the narrower
 * limits VTube Studio accepts, then an optional caller-supplied existence check, then the reserved
 * tracking names. validate_new_parameter runs them in that order and turns a ParameterError into
 * its text. The helpers in the anonymous namespace hold only constants and counting logic, so no
 * state is shared between calls.
 */
#include "mox_parameters/core/validation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/utf8.h"

namespace kelvane::mox {
namespace {

// Counted in code points, not bytes. A 100-character name with accented letters passes here even
// though it is longer in UTF-8.
constexpr std::size_t kMaxNameLength = 100;
constexpr std::size_t kMaxExplanationLength = 500;

// Scans byte by byte. NUL, LF and CR are single ASCII bytes, so they cannot appear inside a
// multi-byte UTF-8 sequence, and this gives no false matches.
bool has_line_breaking_or_nul(std::string_view s) {
  for (char c : s)
    if (c == '\0' || c == '\n' || c == '\r') return true;
  return false;
}

// VTube Studio's limits for names, explanations and numbers.
constexpr std::size_t kPeerMinNameLength = 4;
// name.size() counts bytes. That equals the character count only because is_peer_name_char already
// refuses every non-ASCII byte.
constexpr std::size_t kPeerMaxNameLength = 32;
constexpr std::size_t kPeerExplanationLimit = 256;  // UTF-16 units; the limit itself is refused
constexpr double kPeerValueLimit = 1000000;

// VTube Studio's own tracking parameters: a custom parameter may not take their names. Any others it
// lists reach active_parameters and are refused as existing.
constexpr std::array<std::string_view, 47> kVTubeStudioParameterNames = {
    "FacePositionX", "FacePositionY", "FacePositionZ", "FaceAngleX", "FaceAngleY", "FaceAngleZ",
    "MouthSmile", "MouthOpen", "MouthX", "Brows", "BrowLeftY", "BrowRightY", "TongueOut", "CheekPuff",
    "FaceAngry", "EyeOpenLeft", "EyeOpenRight", "EyeLeftX", "EyeLeftY", "EyeRightX", "EyeRightY",
    "MousePositionX", "MousePositionY", "VoiceVolume", "VoiceFrequency", "VoiceVolumePlusMouthOpen",
    "VoiceFrequencyPlusMouthSmile", "VoiceA", "VoiceI", "VoiceU", "VoiceE", "VoiceO", "VoiceSilence",
    "HandLeftFound", "HandRightFound", "BothHandsFound", "HandDistance", "HandLeftPositionX",
    "HandLeftPositionY", "HandLeftPositionZ", "HandRightPositionX", "HandRightPositionY",
    "HandRightPositionZ", "HandLeftAngleX", "HandLeftAngleZ", "HandRightAngleX", "HandRightAngleZ",
};

// Letters and digits as VTube Studio publishes, and "_", which the program's own "KLVN_" names need.
bool is_peer_name_char(char c) {
  // Plain char may be signed, so every byte of a multi-byte UTF-8 sequence falls outside these
  // ASCII ranges and is refused.
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Code points above 0xFFFF take a surrogate pair in UTF-16, so they count twice. "a" plus one
// emoji gives 1 + 2 = 3.
std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto [c, len] = utf8::next_code_point(text, i);
    n += c > 0xFFFF ? 2 : 1;
    // Advances by the length the decoder reports, not by one byte, so each code point is counted
    // once.
    i += len;
  }
  return n;
}

// Both bounds are inclusive: exactly ±1000000 passes. A NaN fails both comparisons and is refused.
bool within_peer_limit(double v) { return v >= -kPeerValueLimit && v <= kPeerValueLimit; }

}  // namespace

std::expected<void, ParameterError> validate_parameter_range(double min, double max) {
  // NaN compares false here and is caught as not finite below.
  if (min >= max) return std::unexpected(ParameterError::invalid_range(min, max));
  // The threshold is absolute, not relative to the bounds' size. For example, min 0 and max 1e-17
  // differ by less than about 2.2e-16 and are refused.
  if (max - min < std::numeric_limits<double>::epsilon())
    return std::unexpected(ParameterError::communication("Parameter range too small"));
  if (!std::isfinite(min) || !std::isfinite(max))
    return std::unexpected(ParameterError::communication("Parameter range must be finite"));
  return {};
}

std::expected<void, ParameterError> validate_parameter_definition(const CustomParameter& p) {
  // Blank is tested first, so a name of only spaces reports empty_name, not some later rule.
  if (utf8::is_blank(p.parameter_name)) return std::unexpected(ParameterError::empty_name());
  if (utf8::code_point_count(p.parameter_name) > kMaxNameLength)
    return std::unexpected(ParameterError::communication("Parameter name too long (max 100 characters)"));
  if (has_line_breaking_or_nul(p.parameter_name))
    return std::unexpected(ParameterError::communication("Parameter name contains invalid characters"));
  if (auto range = validate_parameter_range(p.min, p.max); !range) return range;
  // Checked before the range test, because a NaN default would pass both comparisons below.
  if (!std::isfinite(p.default_value))
    return std::unexpected(ParameterError::communication("Parameter value must be finite"));
  // The bounds are inclusive, so a default equal to min or max is accepted.
  if (p.default_value < p.min || p.default_value > p.max)
    return std::unexpected(ParameterError::out_of_range(p.default_value, p.min, p.max));
  if (utf8::code_point_count(p.explanation) > kMaxExplanationLength)
    return std::unexpected(ParameterError::communication("Parameter explanation too long (max 500 characters)"));
  return {};
}

std::expected<void, ParameterError> validate_for_vtube_studio(const CustomParameter& p) {
  const auto& name = p.parameter_name;
  // The three name rules share one message. For example, "Eye" (too short) and "Eye-L" (hyphen)
  // get the same answer.
  if (name.size() < kPeerMinNameLength || name.size() > kPeerMaxNameLength ||
      !std::ranges::all_of(name, is_peer_name_char))
    return std::unexpected(ParameterError::communication(
        "Parameter name must be 4 to 32 letters, digits or underscores (VTube Studio accepts no other characters)"));
  // Uses >=, so 255 UTF-16 units is the most allowed. The general 500-code-point rule has already
  // run, so the stricter limit here is what usually applies.
  if (utf16_length(p.explanation) >= kPeerExplanationLimit)
    return std::unexpected(
        ParameterError::communication("Parameter explanation too long for VTube Studio (max 255 characters)"));
  // This runs after validate_parameter_definition, so min < max and a finite default are already
  // guaranteed; only the magnitude is left to check.
  if (!within_peer_limit(p.min) || !within_peer_limit(p.max) || !within_peer_limit(p.default_value))
    return std::unexpected(ParameterError::communication(
        "Parameter min, max and default value must lie between -1000000 and 1000000"));
  return {};
}

std::expected<void, ParameterError> refuse_vtube_studio_parameter_name(std::string_view name) {
  // A linear, case-sensitive exact match. "faceanglex" is not in the list and passes.
  if (std::ranges::find(kVTubeStudioParameterNames, name) != kVTubeStudioParameterNames.end())
    return std::unexpected(
        ParameterError::communication("Parameter name belongs to a VTube Studio tracking parameter"));
  return {};
}

std::expected<void, std::string> validate_new_parameter(
    const CustomParameter& p, const std::function<std::expected<void, std::string>()>& name_free) {
  // Each step stops the chain. A definition with a bad name and a bad explanation reports only the
  // name.
  if (auto valid = validate_parameter_definition(p); !valid) return std::unexpected(valid.error().text());
  if (auto accepted = validate_for_vtube_studio(p); !accepted) return std::unexpected(accepted.error().text());
  // An empty std::function skips the existence check. Its error text is passed on unchanged, not
  // wrapped.
  if (name_free)
    if (auto free = name_free(); !free) return free;
  // Runs after name_free, so a tracking name the caller already knows as existing keeps the
  // "already exists" answer.
  if (auto free = refuse_vtube_studio_parameter_name(p.parameter_name); !free)
    return std::unexpected(free.error().text());
  return {};
}

std::expected<void, std::string> validate_injected_value(const ParameterValue& v) {
  if (!within_peer_limit(v.value))
    return std::unexpected(std::string("Parameter value must lie between -1000000 and 1000000"));
  // NaN fails both comparisons, so it is refused too.
  if (v.weight && !(*v.weight >= 0 && *v.weight <= 1))
    return std::unexpected(std::string("Parameter weight must lie between 0 and 1"));
  return {};
}

}  // namespace kelvane::mox
