#pragma once
// A fake obs-websocket 5 server on 127.0.0.1 (port chosen by the system) that follows the protocol
// document: Hello (with an authentication challenge when a password is set), Identify checked,
// Identified, requests answered by handler, events pushed to every identified client. Modes for
// the faults a client must survive: wrong Hello, silence before or after the identification, dropped
// connections, a 5.1-era server.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "common/json.h"

namespace kelvane::testing {

class FakeObsServer {
 public:
  struct Options {
    std::optional<std::string> password;  // authentication required when set
    bool garbage_hello = false;           // sends a frame that is not JSON instead of Hello
    bool silent_hello = false;            // accepts the WebSocket, never says Hello
    bool silent_after_identified = false;  // identifies the session, then answers no request
    std::optional<nlohmann::json> hello;  // sent instead of Hello; then any Identify is accepted
    bool legacy_51 = false;               // obs-websocket 5.1: no GetSceneItemSource, no uuids
    std::string obs_version = "31.0.2";
    std::string websocket_version = "5.5.6";
  };
  struct Reply {
    bool ok = true;
    int code = 100;
    nlohmann::json data = nlohmann::json::object();
    bool silent = false;  // never answered
  };
  using Handler = std::function<Reply(const nlohmann::json& request_data)>;

  FakeObsServer();
  explicit FakeObsServer(Options options);
  ~FakeObsServer();
  FakeObsServer(const FakeObsServer&) = delete;

  std::uint16_t port() const { return port_; }

  void on_request(const std::string& type, Handler handler);
  // A scene item that GetSceneItemSource and GetSceneItemList know.
  void add_scene_item(const std::string& scene_name, const std::string& scene_uuid, std::int64_t item_id,
                      const std::string& source_name);
  // An item inside a group: only the group requests list it, the scene requests refuse the group.
  void add_group_item(const std::string& group_name, std::int64_t item_id, const std::string& source_name);

  void push_event(const std::string& type, nlohmann::json data, int intent = 1);
  // Any message, to every identified session, as the client must cope with it.
  void push_message(const nlohmann::json& message);

  // The stream and the virtual camera as OBS keeps them: Start/Stop/Toggle requests change them
  // (refused with OutputRunning / OutputNotRunning as OBS does), the status requests report them, and
  // each change is announced with its StreamStateChanged or VirtualcamStateChanged event.
  bool streaming() const;
  bool virtual_cam_active() const;
  // Closes every connection at the TCP level, as a crashing OBS would.
  void drop_connections();

  std::size_t identified_count() const;
  std::size_t connection_count() const;
  // Every Request message's `d`, in arrival order.
  std::vector<nlohmann::json> requests() const;
  std::vector<nlohmann::json> requests_of(const std::string& type) const;
  std::optional<nlohmann::json> last_identify() const;

  struct Session;

 private:
  friend struct Session;
  Reply answer(const std::string& type, const nlohmann::json& data);
  std::optional<Reply> answer_output(const std::string& type);
  void start_accept();

  Options options_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  struct Item {
    std::string scene_name, scene_uuid, source_name;
    std::int64_t id;
    bool in_group = false;
  };
  std::vector<Item> items_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::vector<nlohmann::json> requests_;
  std::optional<nlohmann::json> last_identify_;
  std::atomic<std::size_t> identified_{0};
  bool streaming_ = false;
  bool virtual_cam_ = false;
};

}  // namespace kelvane::testing
