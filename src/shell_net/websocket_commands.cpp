/*
 * Turns the page's connect and send commands into calls on one shared WebSocketClients set. A
 * connect reads the url and config arguments, then waits for the client to open the connection and
 * answers the new id. A send decodes the message with read_outgoing_message, which checks the
 * close code and the reason length, and then queues the frame without waiting.
 */
#include "shell_net/websocket_commands.h"

#include <fmt/format.h>

namespace kelvane::shell_net {
namespace {

struct MessageArg {
  std::string type;
  Json data;
  static constexpr auto kelvane_record() {
    return rec::record("Message", rec::field("type", &MessageArg::type), rec::field("data", &MessageArg::data));
  }
};

struct CloseFrameArg {
  std::uint16_t code = 0;
  std::string reason;
  static constexpr auto kelvane_record() {
    return rec::record("CloseFrame", rec::field("code", &CloseFrameArg::code),
                       rec::field("reason", &CloseFrameArg::reason));
  }
};

// The codes an endpoint may send (RFC 6455, 7.4): 1004-1006 and 1015 are reserved for reports.
bool sendable_close_code(std::uint16_t code) {
  // Example: 1000 and 4999 pass; 1005, 1015 and 2000 fail, since 1015 to 2999 lie outside every
  // range.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

rt::Task<CommandResult> connect_command(std::shared_ptr<WebSocketClients> clients, CommandContext ctx) {
  auto url = ctx.arg<std::string>("url");
  if (!url) co_return fail(url.error());
  auto config = ctx.arg<std::optional<std::map<std::string, Json>>>("config");
  if (!config) co_return fail(config.error());
  auto id = co_await clients->connect(ctx.app, std::move(*url));
  if (!id) co_return fail(id.error());
  co_return answer(*id);
}

CommandResult send_command(WebSocketClients& clients, CommandContext ctx) {
  auto id = ctx.arg<std::uint64_t>("id");
  if (!id) return fail(id.error());
  auto raw = ctx.arg<Json>("message");
  if (!raw) return fail(raw.error());
  auto message = read_outgoing_message(*raw);
  // The decoding error is wrapped with the command name. A failure from send, such as an unknown
  // id or a full queue, passes through unchanged.
  if (!message) return fail(fmt::format("invalid args `message` for command `{}`: {}", ctx.name, message.error()));
  if (auto r = clients.send(*id, std::move(*message)); !r) return fail(r.error());
  return done();
}

}  // namespace

Result<OutgoingMessage> read_outgoing_message(const Json& raw) {
  auto m = rec::read<MessageArg>(raw);
  if (!m) return fail(m.error());
  if (m->type == "Text") {
    auto text = rec::read<std::string>(m->data);
    if (!text) return fail(text.error());
    return OutgoingMessage{OutgoingMessage::Kind::Text, std::move(*text), std::nullopt};
  }
  if (m->type == "Close") {
    auto frame = rec::read<std::optional<CloseFrameArg>>(m->data);
    if (!frame) return fail(frame.error());
    // A null data member means a close with neither a code nor a reason.
    if (!*frame) return OutgoingMessage{OutgoingMessage::Kind::Close, "", std::nullopt};
    if (!sendable_close_code((*frame)->code)) return fail(fmt::format("close code {} may not be sent", (*frame)->code));
    // A close frame holds at most 125 bytes: the code and 123 of reason.
    if ((*frame)->reason.size() > 123) return fail("close reason is longer than 123 bytes");
    return OutgoingMessage{OutgoingMessage::Kind::Close, std::move((*frame)->reason), (*frame)->code};
  }
  // The type compare is exact and case-sensitive, so "text" is refused along with any other
  // unknown type, and the error lists the two known variants.
  return fail(rec::unknown_variant(m->type, {"Text", "Close"}));
}

void register_websocket_commands(CommandTable& table, std::shared_ptr<WebSocketClients> clients) {
  // Each lambda copies the shared pointer, so the client set lives at least as long as the
  // registered command. Connect runs as a task, so several connects may be pending at once.
  table.add("plugin:websocket|connect",
            [clients](CommandContext ctx) { return connect_command(clients, ctx); });
  // Inline, so that frames are queued in the order the page sent them.
  table.add_inline("plugin:websocket|send", [clients](CommandContext ctx) { return send_command(*clients, ctx); });
}

}  // namespace kelvane::shell_net
