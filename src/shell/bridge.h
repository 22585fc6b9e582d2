#pragma once
// The page bridge, shared by both doors (the window's script message handler and the loopback
// WebSocket): page messages in, replies to the calling page, events to every page.
//
//   page -> native  {"id": n, "cmd": "name", "args": {...}}
//   native -> page  {"kind":"reply","id":n,"ok":true,"result":...} / {"kind":"reply","id":n,"ok":false,"error":"..."}
//                   {"kind":"event","event":"name","payload":...}
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_handle.h"
#include "shell/command_table.h"

namespace kelvane {

class Bridge : public AppHandle {
 public:
  // Takes one message text towards a page. Called from any thread; must never block the caller
  // (a door queues the text for its own thread).
  using Sink = std::function<void(std::string)>;

  Bridge(StateRegistry& states, const CommandTable& commands) : states_(states), commands_(commands) {}

  // Every page that should hear events; the id detaches it again.
  std::uint64_t attach(Sink sink);
  void detach(std::uint64_t id);
  std::size_t attached() const;

  // One message from the page of the window labelled `window_label`. The answer goes to `reply`
  // exactly once when the message carries an id. Shell-service calls outside the grant are refused
  // here, before any handler sees them. Never throws, whatever the text: a door calls it as it is.
  void handle_message(std::string_view text, Sink reply, std::string_view window_label);

  // Broadcasts an event to every attached page without waiting for any of them.
  Result<void> emit_json(std::string_view event, const OJson& payload) override;
  Result<void> emit_text(std::string_view event, std::string_view payload_json) override;
  StateRegistry& states() override { return states_; }

 private:
  StateRegistry& states_;
  const CommandTable& commands_;
  using SinkList = std::vector<std::pair<std::uint64_t, Sink>>;
  // The message's work; it may throw. `id` is the message's id once read, `answered` set by the one answer.
  void handle_message_unguarded(std::string_view text, const Sink& reply, std::string_view window_label,
                                const std::shared_ptr<std::atomic<bool>>& answered, std::optional<Json>& id);
  Result<void> broadcast(Result<std::string> message);

  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  // Replaced whole on attach and detach, in attach order: an emit takes the current list without
  // copying a sink.
  std::shared_ptr<const SinkList> sinks_ = std::make_shared<const SinkList>();
};

// The event facility's rule on names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

// The text of one event message, as every page receives it.
Result<std::string> event_message(std::string_view event, const OJson& payload);
// The same message around a payload already written as JSON text.
Result<std::string> event_message_text(std::string_view event, std::string_view payload_json);

}  // namespace kelvane
