#pragma once
// The error of every client operation of the OBS link, with its display and debug texts.
#include <optional>
#include <string>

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
  static OBSClientError not_connected() { return {Kind::NotConnected, {}}; }

  // "Connection error: …", "Not connected to OBS" …
  std::string display() const;
  // Connection("…") with the text quoted and escaped; NotConnected for the plain kinds.
  std::string debug() const;
};

}  // namespace kelvane::obs
