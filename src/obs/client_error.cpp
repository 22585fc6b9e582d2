/*
 * Turns each OBS client error kind into a debug name and a display template, then fills the
 * message into either text. The two kinds that carry no message get their fixed text as is.
 */
#include "obs/client_error.h"

#include <fmt/format.h>

#include "common/text.h"

namespace kelvane::obs {

namespace {
struct KindText {
  const char* name;
  const char* display;
};
KindText texts(OBSClientError::Kind k) {
  using K = OBSClientError::Kind;
  switch (k) {
    case K::Connection: return {"Connection", "Connection error: {}"};
    case K::Authentication: return {"Authentication", "Authentication error: {}"};
    case K::Request: return {"Request", "Request error: {}"};
    case K::SceneNotFound: return {"SceneNotFound", "Scene not found: {}"};
    case K::SourceNotFound: return {"SourceNotFound", "Source not found: {}"};
    case K::FilterNotFound: return {"FilterNotFound", "Filter not found: {}"};
    case K::NotConnected: return {"NotConnected", "Not connected to OBS"};
    case K::OBSNotAvailable: return {"OBSNotAvailable", "OBS is not running or WebSocket plugin is not enabled"};
  }
  // Reached only for a value outside the enum, which then reads as a Connection error.
  return {"Connection", "Connection error: {}"};
}
bool plain(OBSClientError::Kind k) {
  return k == OBSClientError::Kind::NotConnected || k == OBSClientError::Kind::OBSNotAvailable;
}
}  // namespace

std::string OBSClientError::display() const {
  auto t = texts(kind);
  if (plain(kind)) return t.display;
  // The template is chosen at run time, hence fmt::runtime: a Request with "Failed to switch
  // scene: X" gives "Request error: Failed to switch scene: X".
  return fmt::format(fmt::runtime(t.display), message);
}

std::string OBSClientError::debug() const {
  auto t = texts(kind);
  if (plain(kind)) return t.name;
  return fmt::format("{}({})", t.name, text::debug_str(message));
}

}  // namespace kelvane::obs
