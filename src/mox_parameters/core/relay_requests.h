#pragma once
// The relay events through which the back end has the page act on VTube Studio. Payloads are two keys,
// `type` and `data`; objects are built sorted, which is how they travel.
#include <string>
#include <string_view>
#include <vector>

#include "common/emit.h"
#include "common/json.h"
#include "mox_parameters/core/records.h"

namespace kelvane::mox {

inline constexpr std::string_view kParameterRequestEvent = "mox_parameter_request";
inline constexpr std::string_view kMoxRequestEvent = "mox_request";

// ---- mox_parameter_request ----

Json parameter_request(std::string_view type, Json data);
// "create_custom_parameter" with the definition's five fields.
Json create_parameter_request(const CustomParameter& parameter);
// "delete_custom_parameter" with parameter_name.
Json delete_parameter_request(std::string_view name);
// "get_parameter_list" with data {}.
Json parameter_list_request();
// The simple injection's value objects: id, value, weight (1.0 when none); a value's own face_found stays out.
Json parameter_values_to_json(const std::vector<ParameterValue>& values);
// "inject_parameter_data": face_found, mode "set", parameter_values as above.
Json inject_parameter_data_request(const std::vector<ParameterValue>& values, bool face_found);
// For emitters that send whole ParameterValue records (all four keys, none as null) under `type`
// ("inject_parameter_values" or "inject_parameter_data"); `with_mode` adds mode "set".
Json parameter_records_request(std::string_view type, const std::vector<ParameterValue>& values, bool face_found,
                               bool with_mode);

Result<void> emit_parameter_request(Emitter& to, const Json& payload);

// Sets entry `index` of `out` (at most one past its end) to `id` and `value`, weight and face_found
// unset, keeping the room its id already has: a feed refills one list every cycle.
void put_parameter_value(std::vector<ParameterValue>& out, std::size_t index, std::string_view id, double value);

// What parameter_records_request(...).dump() gives, written straight from the values into `out`.
void append_parameter_records_request(std::string& out, std::string_view type,
                                      const std::vector<ParameterValue>& values, bool face_found, bool with_mode);
// Emits that request as mox_parameter_request without building its tree: for the feeds that send
// one every few tens of milliseconds.
Result<void> emit_parameter_records(Emitter& to, std::string_view type, const std::vector<ParameterValue>& values,
                                    bool face_found, bool with_mode);

// ---- mox_request: the graph's avatar actions ----

Json mox_request(std::string_view type, Json data);
Json hotkey_request(std::string_view hotkey_id);
Json model_change_request(std::string_view model_id);
Json model_position_preset_request(std::string_view preset_id);
Json effects_preset_request(std::string_view preset_id);

struct ModelMove {
  double time_in_seconds = 0;
  bool values_are_relative_to_model = false;
  double position_x = 0;
  double position_y = 0;
  double rotation = 0;
  double size = 0;
};
// The four position values are sent only when not zero.
Json model_move_request(const ModelMove& move);

Result<void> emit_mox_request(Emitter& to, const Json& payload);

}  // namespace kelvane::mox
