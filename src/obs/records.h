#pragma once
// OBS's records: the obs-websocket messages and response data as they are read, and what the listings
// answer (the scenes, and the inputs as the source pickers and the screenshot node see them).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.h"

namespace kelvane::obs {

// A field OBS may leave out or send in another form: then it is empty, never a refusal. Declared
// `.defaulted()` so that a missing one reads too.
template <class T>
struct Loose {
  std::optional<T> value;
};

// obs-websocket sends its records as objects: the reader's by-position array form is not one of them.
template <rec::Record T>
Result<T> read_object(const Json& value) {
  if (!value.is_object()) return fail(rec::invalid_type(value, rec::expecting<T>()));
  return rec::read<T>(value);
}

namespace wire {

// Every message: its kind and its data.
struct Message {
  std::int64_t op = 0;
  Json d;
  static constexpr auto kelvane_record() {
    return rec::record("Message", rec::field("op", &Message::op), rec::field("d", &Message::d).defaulted());
  }
};

// Hello's data; read only when it names an authentication, whatever its value.
struct HelloData {
  Json authentication;
  static constexpr auto kelvane_record() {
    return rec::record("HelloData", rec::field("authentication", &HelloData::authentication));
  }
};

struct AuthenticationChallenge {
  std::string salt;
  std::string challenge;
  static constexpr auto kelvane_record() {
    using R = AuthenticationChallenge;
    return rec::record("AuthenticationChallenge", rec::field("salt", &R::salt), rec::field("challenge", &R::challenge));
  }
};

// An Event's data; the event's own data is kept only when it is an object.
struct EventData {
  std::string event_type;
  Loose<std::int64_t> event_intent;
  Json event_data;
  static constexpr auto kelvane_record() {
    using R = EventData;
    return rec::record("EventData", rec::field("eventType", &R::event_type),
                       rec::field("eventIntent", &R::event_intent).defaulted(),
                       rec::field("eventData", &R::event_data).defaulted());
  }
};

// A RequestResponse's data; the status is read once the request is known to be waiting.
struct ResponseData {
  std::string request_id;
  Json request_status;
  Json response_data;
  static constexpr auto kelvane_record() {
    using R = ResponseData;
    return rec::record("ResponseData", rec::field("requestId", &R::request_id),
                       rec::field("requestStatus", &R::request_status).defaulted(),
                       rec::field("responseData", &R::response_data).defaulted());
  }
};

struct RequestStatus {
  bool result = false;
  Loose<std::int64_t> code;
  static constexpr auto kelvane_record() {
    return rec::record("RequestStatus", rec::field("result", &RequestStatus::result),
                       rec::field("code", &RequestStatus::code).defaulted());
  }
};

struct SceneItemEnableStateChanged {
  std::string scene_name;
  Loose<std::string> scene_uuid;
  std::uint64_t scene_item_id = 0;
  bool scene_item_enabled = false;
  static constexpr auto kelvane_record() {
    using R = SceneItemEnableStateChanged;
    return rec::record("SceneItemEnableStateChanged", rec::field("sceneName", &R::scene_name),
                       rec::field("sceneUuid", &R::scene_uuid).defaulted(),
                       rec::field("sceneItemId", &R::scene_item_id),
                       rec::field("sceneItemEnabled", &R::scene_item_enabled));
  }
};

// ---- response data, by request ----

struct GetVersion {
  std::string obs_version;
  std::string obs_web_socket_version;
  Loose<std::string> platform;
  // Only the names that are strings count.
  Loose<std::vector<Loose<std::string>>> available_requests;
  static constexpr auto kelvane_record() {
    using R = GetVersion;
    return rec::record("GetVersion", rec::field("obsVersion", &R::obs_version),
                       rec::field("obsWebSocketVersion", &R::obs_web_socket_version),
                       rec::field("platform", &R::platform).defaulted(),
                       rec::field("availableRequests", &R::available_requests).defaulted());
  }
};

struct GetSceneItemSource {
  std::string source_name;
  std::string source_uuid;
  static constexpr auto kelvane_record() {
    using R = GetSceneItemSource;
    return rec::record("GetSceneItemSource", rec::field("sourceName", &R::source_name),
                       rec::field("sourceUuid", &R::source_uuid));
  }
};

// GetSceneItemList and GetGroupSceneItemList; each item is read on its own.
struct SceneItemList {
  std::vector<Json> scene_items;
  static constexpr auto kelvane_record() {
    return rec::record("SceneItemList", rec::field("sceneItems", &SceneItemList::scene_items));
  }
};

// An item without a readable id is passed over; the source name matters only for the one looked for.
struct SceneItem {
  std::int64_t scene_item_id = 0;
  Loose<std::string> source_name;
  static constexpr auto kelvane_record() {
    return rec::record("SceneItem", rec::field("sceneItemId", &SceneItem::scene_item_id),
                       rec::field("sourceName", &SceneItem::source_name).defaulted());
  }
};

struct GetSceneList {
  std::vector<Json> scenes;
  Loose<std::string> current_program_scene_name;
  static constexpr auto kelvane_record() {
    return rec::record("GetSceneList", rec::field("scenes", &GetSceneList::scenes),
                       rec::field("currentProgramSceneName", &GetSceneList::current_program_scene_name).defaulted());
  }
};

struct Scene {
  std::string scene_name;
  static constexpr auto kelvane_record() { return rec::record("Scene", rec::field("sceneName", &Scene::scene_name)); }
};

struct GetCurrentProgramScene {
  std::string current_program_scene_name;
  static constexpr auto kelvane_record() {
    return rec::record("GetCurrentProgramScene",
                       rec::field("currentProgramSceneName", &GetCurrentProgramScene::current_program_scene_name));
  }
};

struct GetInputList {
  std::vector<Json> inputs;
  static constexpr auto kelvane_record() {
    return rec::record("GetInputList", rec::field("inputs", &GetInputList::inputs));
  }
};

// obs-websocket 5.1 sends no uuid.
struct Input {
  std::string input_name;
  Loose<std::string> input_uuid;
  std::string input_kind;
  std::string unversioned_input_kind;
  static constexpr auto kelvane_record() {
    using R = Input;
    return rec::record("Input", rec::field("inputName", &R::input_name),
                       rec::field("inputUuid", &R::input_uuid).defaulted(), rec::field("inputKind", &R::input_kind),
                       rec::field("unversionedInputKind", &R::unversioned_input_kind));
  }
};

}  // namespace wire

struct OBSSceneInfo {
  std::string name;
  std::string uuid;  // always empty
  bool is_group = false;
  bool is_current = false;

  static constexpr auto kelvane_record() {
    return rec::record("OBSSceneInfo", rec::field("name", &OBSSceneInfo::name), rec::field("uuid", &OBSSceneInfo::uuid),
                       rec::field("is_group", &OBSSceneInfo::is_group),
                       rec::field("is_current", &OBSSceneInfo::is_current));
  }
};

struct OBSInputInfo {
  std::string name;
  std::string uuid;  // always empty
  std::string kind;  // versioned, as OBS reports it
  std::string type_id;
  std::string unversioned_type_id;

  static constexpr auto kelvane_record() {
    return rec::record("OBSInputInfo", rec::field("name", &OBSInputInfo::name), rec::field("uuid", &OBSInputInfo::uuid),
                       rec::field("kind", &OBSInputInfo::kind), rec::field("type_id", &OBSInputInfo::type_id),
                       rec::field("unversioned_type_id", &OBSInputInfo::unversioned_type_id));
  }
};

// One entry of GetInputList; obs-websocket 5.1 sends no uuid, which then reads as "".
struct OBSInput {
  std::string name;
  std::string uuid;
  std::string kind;
  std::string unversioned_kind;
};

// Whether an unversioned input kind, already lower-cased, is an audio capture kind.
bool is_audio_only_input_kind(std::string_view kind);

// The text in lower case, Unicode-wise.
std::string lower_case(std::string_view text);

}  // namespace kelvane::obs

namespace kelvane::rec {

template <class T>
struct Codec<obs::Loose<T>> {
  static std::string expecting() { return Codec<T>::expecting(); }
  static Result<obs::Loose<T>> read(const Json& v) {
    auto r = Codec<T>::read(v);
    if (!r) return obs::Loose<T>{};
    return obs::Loose<T>{std::move(*r)};
  }
  static OJson write(const obs::Loose<T>& v) { return v.value ? Codec<T>::write(*v.value) : OJson(nullptr); }
};

}  // namespace kelvane::rec
