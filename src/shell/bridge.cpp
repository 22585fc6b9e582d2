#include "shell/bridge.h"

#include <fmt/format.h>

#include <atomic>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/strict_record.h"
#include "shell/acl.h"

namespace kelvane {
namespace {

std::string reply_text(const Json& id, const CommandResult& result) {
  OJson msg;
  msg["kind"] = "reply";
  msg["id"] = to_write_form(id);
  if (result) {
    msg["ok"] = true;
    msg["result"] = *result;
  } else {
    msg["ok"] = false;
    msg["error"] = result.error();
  }
  try {
    return msg.dump();
  } catch (const std::exception& e) {
    // A result that cannot be written (text that is not UTF-8) is answered with the writer's text.
    OJson err{{"kind", "reply"}, {"id", to_write_form(id)}, {"ok", false}, {"error", e.what()}};
    return err.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

// Reads the top-level "id" of a message the JSON reader refused, up to the point where it failed:
// a page that numbered its call still hears why the call went nowhere.
class IdScan : public nlohmann::json_sax<Json> {
 public:
  std::optional<Json> id;

  bool null() override { return take(nullptr); }
  bool boolean(bool v) override { return take(v); }
  bool number_integer(number_integer_t v) override { return take(v); }
  bool number_unsigned(number_unsigned_t v) override { return take(v); }
  bool number_float(number_float_t v, const string_t&) override { return take(v); }
  bool string(string_t& v) override { return take(v); }
  bool binary(binary_t&) override { return take(nullptr); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    id_next_ = depth_ == 1 && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool take(Json v) {
    if (!id_next_) return true;
    id = std::move(v);
    return false;  // nothing further is needed
  }
  bool open() {
    id_next_ = false;  // an object or array as id is not one a page sends
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  bool id_next_ = false;
};

std::optional<Json> readable_id(std::string_view text) {
  IdScan scan;
  (void)Json::sax_parse(text.begin(), text.end(), &scan);
  return scan.id;
}

// A key given twice anywhere in the arguments is refused, as the records refuse theirs: the parsed tree
// kept only the last value, so the command would act on half of what was sent. Named by its argument.
Result<void> refuse_repeated_keys(const Json& args, const rec::strict::RepeatedKeys* repeats, std::string_view name) {
  if (!repeats) return {};
  if (!args.is_object()) {
    if (auto key = repeats->first())
      return fail(fmt::format("invalid args for command `{}`: {}", name, rec::duplicate_field(*key)));
    return {};
  }
  if (!repeats->keys().empty()) {
    const auto& key = repeats->keys().front();
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, name, rec::duplicate_field(key)));
  }
  for (const auto& [arg, below] : repeats->members())
    if (auto key = below->first())
      return fail(fmt::format("invalid args `{}` for command `{}`: {}", arg, name, rec::duplicate_field(*key)));
  return {};
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

void Bridge::handle_message(std::string_view text, Sink reply, std::string_view window_label) {
  // Whatever a page sends, the door that read it goes on: a fault is answered unless an answer went.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::optional<Json> id;
  std::string fault;
  try {
    handle_message_unguarded(text, reply, window_label, answered, id);
    return;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown error";
  }
  try {
    log::err("[Shell] A page message failed: {}", log::escape(fault));
    if (id && !answered->exchange(true)) reply(reply_text(*id, fail("invalid bridge message: " + fault)));
  } catch (...) {
  }
}

void Bridge::handle_message_unguarded(std::string_view text, const Sink& reply, std::string_view window_label,
                                      const std::shared_ptr<std::atomic<bool>>& answered, std::optional<Json>& id) {
  auto answer_now = [&](const CommandResult& r) {
    if (!answered->exchange(true)) reply(reply_text(*id, r));
  };
  auto parsed = rec::strict::parse_marking_repeats(text);
  if (!parsed) {
    if ((id = readable_id(text))) return answer_now(fail(parsed.error()));
  }
  if (!parsed || !parsed->tree.is_object() || !parsed->tree.contains("id")) {
    // Without an id there is nobody to answer.
    log::err("[Shell] Dropped a page message without an id");
    return;
  }
  Json& msg = parsed->tree;
  const auto& repeats = parsed->repeats;
  id = msg["id"];
  if (!repeats.keys().empty())
    return answer_now(fail("invalid bridge message: " + rec::duplicate_field(repeats.keys().front())));
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return answer_now(fail("invalid bridge message: `cmd` must be a string"));
  std::string name = cmd->get<std::string>();
  Json args = Json::object();
  const rec::strict::RepeatedKeys* args_repeats = nullptr;
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
    args = std::move(*a);
    args_repeats = repeats.member("args");
  }

  if (!acl_admits(name, window_label)) return answer_now(fail(acl_refusal(name)));
  if (commands_.contains(name))
    if (auto unique = refuse_repeated_keys(args, args_repeats, name); !unique) return answer_now(fail(unique.error()));
  auto answer = [id = *id, reply, answered](CommandResult r) {
    if (!answered->exchange(true)) reply(reply_text(id, r));
  };
  if (!commands_.dispatch(*this, name, std::move(args), answer))
    answer_now(fail(fmt::format("Command {} not found", name)));
}

Result<std::string> event_message_text(std::string_view event, std::string_view payload_json) {
  if (!valid_event_name(event)) return fail("only alphanumeric, '-', '/', ':', '_' permitted for event names");
  // The name needs no escapes: none of its characters has one.
  constexpr std::string_view kHead = R"({"kind":"event","event":")", kMiddle = R"(","payload":)";
  std::string msg;
  msg.reserve(kHead.size() + event.size() + kMiddle.size() + payload_json.size() + 1);
  msg += kHead;
  msg += event;
  msg += kMiddle;
  msg += payload_json;
  msg += '}';
  return msg;
}

Result<std::string> event_message(std::string_view event, const OJson& payload) {
  try {
    return event_message_text(event, payload.dump());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::uint64_t Bridge::attach(Sink sink) {
  std::lock_guard lk(mutex_);
  auto id = next_id_++;
  auto sinks = std::make_shared<SinkList>(*sinks_);
  sinks->emplace_back(id, std::move(sink));
  sinks_ = std::move(sinks);
  return id;
}

void Bridge::detach(std::uint64_t id) {
  std::lock_guard lk(mutex_);
  auto sinks = std::make_shared<SinkList>(*sinks_);
  std::erase_if(*sinks, [id](const auto& s) { return s.first == id; });
  sinks_ = std::move(sinks);
}

std::size_t Bridge::attached() const {
  std::lock_guard lk(mutex_);
  return sinks_->size();
}

Result<void> Bridge::broadcast(Result<std::string> message) {
  if (!message) return fail(message.error());
  std::shared_ptr<const SinkList> sinks;
  {
    std::lock_guard lk(mutex_);
    sinks = sinks_;
  }
  // The last page takes the text itself; the others get copies.
  for (std::size_t i = 0; i < sinks->size(); ++i)
    (*sinks)[i].second(i + 1 == sinks->size() ? std::move(*message) : *message);
  return {};
}

Result<void> Bridge::emit_json(std::string_view event, const OJson& payload) {
  return broadcast(event_message(event, payload));
}

Result<void> Bridge::emit_text(std::string_view event, std::string_view payload_json) {
  return broadcast(event_message_text(event, payload_json));
}

}  // namespace kelvane
