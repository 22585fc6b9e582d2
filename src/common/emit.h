#pragma once
// Every back-end subsystem notifies the page through this one interface: an event name and a
// payload; a failure comes back to the caller as the event facility's own text.
#include <nlohmann/detail/conversions/to_chars.hpp>

#include <charconv>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json.h"
#include "common/record.h"
#include "common/result.h"

namespace kelvane {

class Emitter {
 public:
  virtual ~Emitter() = default;
  virtual Result<void> emit_json(std::string_view event, const OJson& payload) = 0;
  // A payload already written as JSON text, byte for byte as OJson::dump() writes it. The page
  // bridge sends the text as it is; an emitter without a use for text reads it back.
  virtual Result<void> emit_text(std::string_view event, std::string_view payload_json) {
    OJson payload;
    try {
      payload = OJson::parse(payload_json);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return emit_json(event, payload);
  }
};

// JSON text written straight from values, byte for byte as OJson::dump() would write the value that
// rec::write gives: a feed that sends tens of events a second builds no tree for each.
namespace json_text {

inline void append(std::string& out, bool b) { out += b ? "true" : "false"; }

inline void append(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // The writer's own digits (shortest round trip, ".0" on whole numbers).
  char buf[64];
  auto* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, end);
}

// A float goes out with its own shortest digits, as its codec writes it.
inline void append(std::string& out, float f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  append(out, d);
}

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
void append(std::string& out, const I& i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

// A string with the writer's escapes; text that is not plain ASCII goes through the writer itself,
// which also refuses text that is not UTF-8.
inline void append(std::string& out, std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
      out += OJson(std::string(s)).dump();
      return;
    }
  out += '"';
  out += s;
  out += '"';
}
inline void append(std::string& out, const std::string& s) { append(out, std::string_view(s)); }
inline void append(std::string& out, const char* s) { append(out, std::string_view(s)); }

template <class T>
void append(std::string& out, const std::optional<T>& v);
template <class T>
void append(std::string& out, const std::vector<T>& v);
template <class T>
void append(std::string& out, const T& value);

template <class T>
void append(std::string& out, const std::optional<T>& v) {
  if (v)
    append(out, *v);
  else
    out += "null";
}

template <class T>
void append(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    append(out, v[i]);
  }
  out += ']';
}

// Records field by field in declared order, enumerations as their text; anything else through the
// tree the record codecs build.
template <class T>
void append(std::string& out, const T& value) {
  if constexpr (rec::Record<T>) {
    static constexpr auto def = T::kelvane_record();
    out += '{';
    rec::detail::for_each_field(def.fields, [&](const auto& f, auto idx) {
      if (idx) out += ',';
      append(out, f.key);
      out += ':';
      append(out, value.*(f.member));
    });
    out += '}';
  } else if constexpr (rec::Enum<T>) {
    append(out, rec::enum_text(value));
  } else {
    out += rec::write(value).dump();
  }
}

}  // namespace json_text

// A payload that is a record, a plain value or JSON.
template <class T>
Result<void> emit(Emitter& to, std::string_view event, const T& payload) {
  if constexpr (std::is_same_v<T, OJson>) {
    return to.emit_json(event, payload);
  } else if constexpr (std::is_same_v<T, Json>) {
    // Its sorted keys are the order it is written in: the text needs no write-form copy.
    std::string text;
    try {
      text = payload.dump();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return to.emit_text(event, text);
  } else {
    // Kept per thread: a feed's payload text reuses the room of its previous one.
    thread_local std::string text;
    text.clear();
    try {
      json_text::append(text, payload);
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    return to.emit_text(event, text);
  }
}

}  // namespace kelvane
