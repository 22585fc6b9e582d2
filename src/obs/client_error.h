#pragma once
// The error of every client operation of the OBS link, with its display and debug texts.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::obs {

struct OBSClientError {
  enum class Kind {
    Connection,
    Authentication,
    Request,
    SceneNotFound,
    SourceNotFound,
    FilterNotFound,
    NotConnected,
    OBSNotAvailable,
  };
  Kind kind;
  std::string message;  // empty for the two plain kinds

  static OBSClientError connection(std::string m) { return {Kind::Connection, std::move(m)}; }
  static OBSClientError request(std::string m) { return {Kind::Request, std::move(m)}; }
  // An operation's message around the reason: "Failed to switch scene: API error: …".
  static OBSClientError request(std::string_view failure, std::string_view why) {
    return request(std::string(failure) + ": " + std::string(why));
  }
  static OBSClientError not_connected() { return {Kind::NotConnected, {}}; }

  // "Connection error: …", "Not connected to OBS" …
  std::string display() const;
  // Connection("…") with the text quoted and escaped; NotConnected for the plain kinds.
  std::string debug() const;
};

// What a client operation answers.
template <class T>
using ObsResult = std::expected<T, OBSClientError>;

}  // namespace kelvane::obs
