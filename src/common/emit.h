#pragma once
// Every back-end subsystem notifies the page through this one interface: an event name and a
// payload; a failure comes back to the caller as the event facility's own text.
#include <string_view>

#include "common/json.h"
#include "common/record.h"
#include "common/result.h"

namespace kelvane {

class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual Result<void> emit_json(std::string_view event, const OJson& payload) = 0;
};

// A payload that is a record, a plain value or JSON.
template <class T>
Result<void> emit(Emitter& to, std::string_view event, const T& payload) {
  if constexpr (std::is_same_v<T, OJson>)
    return to.emit_json(event, payload);
  else if constexpr (std::is_same_v<T, Json>)
    return to.emit_json(event, to_write_form(payload));
  else
    return to.emit_json(event, rec::write(payload));
}

}  // namespace kelvane
