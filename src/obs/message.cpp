/*
 * Turns one text from OBS into an Event, a request response, or nothing, and turns a response into
 * the request's answer. Large payloads ("d", "eventData", "responseData") are taken out before the
 * small record is read. read_message never reports an error: text that does not parse, is not an
 * object or has an unknown op gives the empty alternative.
 */
#include "obs/message.h"

#include <fmt/format.h>

#include <utility>

#include "obs/protocol.h"
#include "obs/records.h"

namespace kelvane::obs {
namespace {

// Takes the value of `key` out of an object (null when it has none), so that reading the rest as a
// record copies only the small fields.
Json take_field(Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return std::move(*it);
}

}  // namespace

Incoming read_message(std::string_view text) {
  auto tree = parse_json(text);
  if (!tree || !tree->is_object()) return {};
  Json d = take_field(*tree, "d");
  auto msg = read_object<wire::Message>(*tree);
  if (!msg || !d.is_object()) return {};
  if (msg->op == static_cast<std::int64_t>(OpCode::Event)) {
    Json data = take_field(d, "eventData");
    auto e = rec::read<wire::EventData>(d);
    if (!e) return {};
    RawEvent event;
    event.event_type = std::move(e->event_type);
    // eventIntent reads as 0 when it is absent or not an integer.
    event.event_intent = e->event_intent.value.value_or(0);
    if (data.is_object()) event.event_data = std::move(data);
    return event;
  }
  if (msg->op == static_cast<std::int64_t>(OpCode::RequestResponse)) {
    Json data = take_field(d, "responseData");
    auto response = read_object<wire::ResponseData>(d);
    if (!response) return {};
    return Response{std::move(response->request_id), std::move(response->request_status), std::move(data)};
  }
  return {};
}

// Moves the data out of response, so call it once per response. When the status result is false
// the answer becomes "API error: " plus the code's name, which is "Unknown" when code is missing.
Result<Json> answer_of(Response& response) {
  auto status = read_object<wire::RequestStatus>(response.status);
  if (!status) return fail("invalid response from OBS: no request status");
  if (!status->result)
    return fail(fmt::format("API error: {}", request_status_name(status->code.value.value_or(0))));
  return response.data.is_object() ? std::move(response.data) : Json::object();
}

}  // namespace kelvane::obs
