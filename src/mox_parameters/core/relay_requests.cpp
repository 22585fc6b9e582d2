#include "mox_parameters/core/relay_requests.h"

namespace kelvane::mox {

Json parameter_request(std::string_view type, Json data) {
  return Json{{"type", std::string(type)}, {"data", std::move(data)}};
}

Json create_parameter_request(const CustomParameter& parameter) {
  return parameter_request("create_custom_parameter", to_read_form(rec::write(parameter)));
}

Json delete_parameter_request(std::string_view name) {
  return parameter_request("delete_custom_parameter", Json{{"parameter_name", std::string(name)}});
}

Json parameter_list_request() { return parameter_request("get_parameter_list", Json::object()); }

Json parameter_values_to_json(const std::vector<ParameterValue>& values) {
  Json out = Json::array();
  for (const auto& v : values)
    out.push_back(Json{{"id", v.id}, {"value", to_read_form(rec::write(v.value))}, {"weight", v.weight.value_or(1.0)}});
  return out;
}

Json inject_parameter_data_request(const std::vector<ParameterValue>& values, bool face_found) {
  return parameter_request("inject_parameter_data", Json{{"face_found", face_found},
                                                         {"mode", "set"},
                                                         {"parameter_values", parameter_values_to_json(values)}});
}

Json parameter_records_request(std::string_view type, const std::vector<ParameterValue>& values, bool face_found,
                               bool with_mode) {
  Json data{{"face_found", face_found}, {"parameter_values", to_read_form(rec::write(values))}};
  if (with_mode) data["mode"] = "set";
  return parameter_request(type, std::move(data));
}

Result<void> emit_parameter_request(Emitter& to, const Json& payload) {
  return emit(to, kParameterRequestEvent, payload);
}

void put_parameter_value(std::vector<ParameterValue>& out, std::size_t index, std::string_view id, double value) {
  if (index == out.size()) out.emplace_back();
  auto& v = out[index];
  v.id = id;
  v.value = value;
  v.weight.reset();
  v.face_found.reset();
}

// Keys in sorted order, as the tree of parameter_records_request holds them.
void append_parameter_records_request(std::string& out, std::string_view type,
                                      const std::vector<ParameterValue>& values, bool face_found, bool with_mode) {
  out += R"({"data":{"face_found":)";
  json_text::append(out, face_found);
  if (with_mode) out += R"(,"mode":"set")";
  out += R"(,"parameter_values":[)";
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& v = values[i];
    out += i ? R"(,{"face_found":)" : R"({"face_found":)";
    json_text::append(out, v.face_found);
    out += R"(,"id":)";
    json_text::append(out, v.id);
    out += R"(,"value":)";
    json_text::append(out, v.value);
    out += R"(,"weight":)";
    json_text::append(out, v.weight);
    out += '}';
  }
  out += R"(]},"type":)";
  json_text::append(out, type);
  out += '}';
}

Result<void> emit_parameter_records(Emitter& to, std::string_view type, const std::vector<ParameterValue>& values,
                                    bool face_found, bool with_mode) {
  thread_local std::string text;
  text.clear();
  try {
    append_parameter_records_request(text, type, values, face_found, with_mode);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return to.emit_text(kParameterRequestEvent, text);
}

Json mox_request(std::string_view type, Json data) {
  return Json{{"type", std::string(type)}, {"data", std::move(data)}};
}

Json hotkey_request(std::string_view hotkey_id) {
  return mox_request("trigger_mox_hotkey", Json{{"hotkey_id", std::string(hotkey_id)}});
}

Json model_change_request(std::string_view model_id) {
  return mox_request("trigger_mox_model_change", Json{{"model_id", std::string(model_id)}});
}

Json model_position_preset_request(std::string_view preset_id) {
  return mox_request("trigger_mox_model_position_preset", Json{{"preset_id", std::string(preset_id)}});
}

Json effects_preset_request(std::string_view preset_id) {
  return mox_request("trigger_mox_effects_preset", Json{{"preset_id", std::string(preset_id)}});
}

Json model_move_request(const ModelMove& move) {
  Json data{{"timeInSeconds", move.time_in_seconds}, {"valuesAreRelativeToModel", move.values_are_relative_to_model}};
  if (move.position_x != 0) data["positionX"] = move.position_x;
  if (move.position_y != 0) data["positionY"] = move.position_y;
  if (move.rotation != 0) data["rotation"] = move.rotation;
  if (move.size != 0) data["size"] = move.size;
  return mox_request("trigger_mox_model_move", std::move(data));
}

Result<void> emit_mox_request(Emitter& to, const Json& payload) { return emit(to, kMoxRequestEvent, payload); }

}  // namespace kelvane::mox
