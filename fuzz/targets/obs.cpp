// OBS's door: one WebSocket text from obs-websocket 5, read as the session reads it (the handshake's
// Hello and Identified, an Event translated into the engine's record and written for the page and the
// log, a RequestResponse's status and data read into the replies the commands take).
#include <string>

#include "../driver.h"
#include "obs/connection.h"
#include "obs/event.h"
#include "obs/message.h"
#include "obs/protocol.h"
#include "obs/records.h"
#include "obs/reply.h"

namespace kelvane::obs {
namespace {

template <class T>
void reply_of(const Json& data) {
  auto r = read_reply<T>(data);
  fuzz::note(r ? "reply" : r.error().substr(0, 40));
}

// The answer's data read into the replies the commands take.
void read_replies(const Json& data) {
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
  if (auto tree = parse_json(text); tree && tree->is_object())  // the handshake's reading
    if (auto msg = read_object<wire::Message>(*tree))
      if (auto hello = read_object<wire::HelloData>(msg->d))
        if (auto auth = read_object<wire::AuthenticationChallenge>(hello->authentication))
          (void)auth_string("password", auth->salt, auth->challenge);
  auto message = read_message(text);
  if (auto* event = std::get_if<RawEvent>(&message)) {
    fuzz::note("event");
    (void)describe_event(*event);
    if (auto translated = translate_event(*event)) {
      fuzz::note(event->event_type);
      try {
        (void)write_event(*translated).dump();
      } catch (const std::exception& ex) {
        fuzz::fault(std::string("an event that was read cannot be written: ") + ex.what());
      }
    }
  } else if (auto* response = std::get_if<Response>(&message)) {
    auto answer = answer_of(*response);
    fuzz::note(answer ? "answer" : answer.error().substr(0, 40));
    if (answer) read_replies(*answer);
  }
  return 0;
}
