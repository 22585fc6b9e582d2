// OBS's door: one WebSocket text from obs-websocket 5, read as the session reads it (the handshake's
// Hello and Identified, an Event translated into the engine's record and written for the page and the
// log, a RequestResponse's status and data read into the replies the commands take).
#include <string>

#include "../driver.h"
#include "obs/connection.h"
#include "obs/event.h"
#include "obs/protocol.h"
#include "obs/records.h"
#include "obs/reply.h"

namespace kelvane::obs {
namespace {

Json take_field(Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return std::move(*it);
}

template <class T>
void reply_of(const Json& data) {
  auto r = read_reply<T>(data);
  fuzz::note(r ? "reply" : r.error().substr(0, 40));
}

void read_response(Json& d) {
  Json data = take_field(d, "responseData");
  auto response = read_object<wire::ResponseData>(d);
  if (!response) return;
  auto status = read_object<wire::RequestStatus>(response->request_status);
  if (status && !status->result) (void)request_status_name(status->code.value.value_or(0));
  if (!data.is_object()) return;
  reply_of<wire::GetVersion>(data);
  reply_of<wire::GetSceneItemSource>(data);
  reply_of<wire::SceneItemList>(data);
  reply_of<wire::GetSceneList>(data);
  reply_of<wire::GetCurrentProgramScene>(data);
  if (auto list = read_reply<wire::GetInputList>(data))
    for (const auto& entry : list->inputs)
      if (entry.is_object()) reply_of<wire::Input>(entry);
  if (auto list = read_reply<wire::GetSceneList>(data))
    for (const auto& scene : list->scenes) reply_of<wire::Scene>(scene);
  if (auto version = reply_field<std::string>(data, "obsVersion")) (void)parse_semver(*version);
  if (auto version = reply_field<std::string>(data, "obsWebSocketVersion")) (void)parse_semver(*version);
}

}  // namespace
}  // namespace kelvane::obs

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  using namespace kelvane::obs;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = parse_json(text);
  if (!tree || !tree->is_object()) return 0;
  if (auto msg = read_object<wire::Message>(*tree)) {  // the handshake's reading
    if (auto hello = read_object<wire::HelloData>(msg->d))
      if (auto auth = read_object<wire::AuthenticationChallenge>(hello->authentication))
        (void)auth_string("password", auth->salt, auth->challenge);
  }
  Json d = take_field(*tree, "d");
  auto msg = read_object<wire::Message>(*tree);
  if (!msg || !d.is_object()) return 0;
  fuzz::note(std::to_string(msg->op));
  if (msg->op == static_cast<std::int64_t>(OpCode::Event)) {
    Json event_data = take_field(d, "eventData");
    auto e = rec::read<wire::EventData>(d);
    if (!e) return 0;
    RawEvent raw;
    raw.event_type = std::move(e->event_type);
    raw.event_intent = e->event_intent.value.value_or(0);
    if (event_data.is_object()) raw.event_data = std::move(event_data);
    (void)describe_event(raw);
    if (auto event = translate_event(raw)) {
      fuzz::note(raw.event_type);
      try {
        (void)write_event(*event).dump();
      } catch (const std::exception& ex) {
        fuzz::fault(std::string("an event that was read cannot be written: ") + ex.what());
      }
    }
  } else if (msg->op == static_cast<std::int64_t>(OpCode::RequestResponse)) {
    read_response(d);
  }
  return 0;
}
