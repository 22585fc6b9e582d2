#pragma once
// How the session reads one text from OBS once it is identified: an Event, or a RequestResponse. A text
// that is neither, or that cannot be read, is nothing: the session skips it and stays sound.
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "common/result.h"
#include "obs/connection.h"

namespace kelvane::obs {

struct Response {
  std::string request_id;
  Json status;  // read by `answer_of`, once the request is known to be waiting
  Json data;
};

using Incoming = std::variant<std::monostate, RawEvent, Response>;

Incoming read_message(std::string_view text);

// What the request gets: the response data (an empty object when OBS sends none), or why it failed.
Result<Json> answer_of(Response& response);

}  // namespace kelvane::obs
