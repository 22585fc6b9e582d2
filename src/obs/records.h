#pragma once
// What the listings answer: the scenes, and the inputs as the source pickers and the screenshot node
// see them.
#include <string>
#include <string_view>

#include "common/record.h"

namespace kelvane::obs {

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
