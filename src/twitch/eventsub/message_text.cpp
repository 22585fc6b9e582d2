// Reads one frame's text straight into the envelope: members in text order, repeated keys refused,
// every error with its position. Values below the envelope records are handed to the JSON parser whole.
#include <algorithm>
#include <array>
#include <string>

#include "twitch/eventsub/messages.h"

namespace kelvane::twitch {
namespace {

// JSON's four whitespace characters only; any other byte ends a whitespace run.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class FrameReader {
 public:
  explicit FrameReader(std::string_view text) : text_(text) {}

  // The envelope is read at depth 1, and after it only whitespace may follow, so a frame such as
  // `{...} x` fails with "trailing characters".
  Result<EventSubMessage> run() {
    auto message = read_record<EventSubMessage>(1);
    if (!message) return message;
    skip_ws();
    if (pos_ < text_.size()) return fail(at("trailing characters", pos_));
    return message;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;

  std::string at(std::string_view message, std::size_t offset) const {
    offset = std::min(offset, text_.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset; ++i)
      if (text_[i] == '\n') ++line, line_start = i + 1;
    return fmt::format("{} at line {} column {}", message, line, offset - line_start + 1);
  }

  void skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  }
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

  // Where the value at pos_ ends. Only the outline is followed here; the parser checks the rest.
  Result<std::size_t> value_end(int depth) const {
    // A string ends at its closing quote, a scalar at whitespace, a comma or a closing bracket,
    // and an object or array at the bracket that brings the nesting count back to zero. For
    // `[1,{"a":"]"}]` the `]` inside the string is skipped by past_string, so the end is just past
    // the final `]`.
    std::size_t i = pos_;
    if (i >= text_.size()) return fail(at("EOF while parsing a value", i));
    auto past_string = [&]() -> Result<std::size_t> {
      // A backslash skips the character after it, so an escaped quote does not end the string.
      for (++i; i < text_.size() && text_[i] != '"'; ++i)
        if (text_[i] == '\\') ++i;
      if (i >= text_.size()) return fail(at("EOF while parsing a string", text_.size()));
      return ++i;
    };
    char c = text_[i];
    if (c == '"') return past_string();
    if (c != '{' && c != '[') {
      while (i < text_.size() && !is_ws(text_[i]) && text_[i] != ',' && text_[i] != '}' && text_[i] != ']') ++i;
      // Nothing before a delimiter, as at a bare `,` or `}`, means no value at all.
      if (i == pos_) return fail(at("expected value", pos_));
      return i;
    }
    int nested = 0;
    while (i < text_.size()) {
      c = text_[i];
      if (c == '"') {
        auto end = past_string();
        if (!end) return end;
        continue;
      }
      if (c == '{' || c == '[') {
        // Nesting is counted on top of the depth of the records that enclose this value, so the
        // limit bounds the whole frame and not just this slice.
        if (depth + ++nested > kMaxJsonDepth)
          return fail(at(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth), i));
      } else if ((c == '}' || c == ']') && --nested == 0) {
        return i + 1;
      }
      ++i;
    }
    return fail(at("EOF while parsing a value", text_.size()));
  }

  Result<Json> parse_value(int depth) {
    auto end = value_end(depth);
    if (!end) return fail(std::move(end.error()));
    // pos_ moves past the value before parsing, so after a failure the reader already stands at
    // the value's end.
    std::string_view slice = text_.substr(pos_, *end - pos_);
    std::size_t start = pos_;
    pos_ = *end;
    try {
      return Json::parse(slice);
    } catch (const Json::parse_error& e) {
      // The library's text is cut down to what follows "column ...: ", and its own position is
      // replaced by one in the whole frame. For a slice starting at 40 with byte 3, the error is
      // placed at offset 40 + 3 - 1 = 42.
      std::string what = e.what();
      auto colon = what.find(": ", what.find("column"));
      if (colon != std::string::npos) what.erase(0, colon + 2);
      return fail(at(what, start + (e.byte > 0 ? e.byte - 1 : 0)));
    } catch (const Json::exception& e) {
      // Other library errors carry no position, so they are placed at the end of the value.
      return fail(at(e.what(), *end));
    }
  }

  // A key must start with a quote. It is then parsed as a JSON string, so its escapes are decoded
  // before it is compared with the field keys.
  Result<std::string> parse_key(int depth) {
    if (peek() != '"') return fail(at("key must be a string", pos_));
    auto key = parse_value(depth);
    if (!key) return fail(std::move(key.error()));
    return key->get<std::string>();
  }

  template <class M>
  Result<M> read_member(int depth) {
    // A nested record goes back through read_record one level deeper. Any other member is parsed
    // whole and converted by its codec, and a conversion error points at the value's last
    // character.
    if constexpr (rec::Record<M>) {
      return read_record<M>(depth + 1);
    } else {
      auto value = parse_value(depth);
      if (!value) return fail(std::move(value.error()));
      auto r = rec::Codec<M>::read(*value);
      if (!r) return fail(at(r.error(), pos_ - 1));
      return r;
    }
  }

  template <rec::Record T>
  Result<T> read_record(int depth) {
    skip_ws();
    // A record may come as an object, matched by key, or as an array holding its fields in
    // declared order. Anything else is parsed only so that its type can be named in the error.
    if (peek() == '{') return read_by_key<T>(depth);
    if (peek() == '[') return read_by_position<T>(depth);
    auto value = parse_value(depth);
    if (!value) return fail(std::move(value.error()));
    return fail(at(rec::invalid_type(*value, rec::expecting<T>()), pos_ - 1));
  }

  template <rec::Record T>
  Result<T> read_by_key(int depth) {
    static constexpr auto def = T::kelvane_record();
    constexpr std::size_t n = std::tuple_size_v<decltype(def.fields)>;
    T out{};
    // Marks which fields have been read, so that a repeated key and a missing one can both be
    // found.
    std::array<bool, n> set{};
    ++pos_;
    skip_ws();
    bool first = true;
    while (peek() != '}') {
      if (!first) {
        // Every member after the first needs a comma. At the end of the text `peek` gives '\0', so
        // the loop reaches this check and reports EOF instead.
        if (peek() != ',') return fail(at(pos_ < text_.size() ? "expected `,` or `}`" : "EOF while parsing an object", pos_));
        ++pos_;
        skip_ws();
      }
      first = false;
      auto key = parse_key(depth);
      if (!key) return fail(std::move(key.error()));
      skip_ws();
      if (peek() != ':') return fail(at(pos_ < text_.size() ? "expected `:`" : "EOF while parsing an object", pos_));
      ++pos_;
      skip_ws();
      std::optional<std::string> error;
      bool known = false;
      // Only the first field whose key matches is read; `known` makes the later calls return at
      // once.
      rec::detail::for_each_field(def.fields, [&](const auto& f, auto idx) {
        if (known || f.key != *key) return;
        known = true;
        // A repeated key is refused, and the error points just before its value.
        if (set[idx]) {
          error = at(rec::duplicate_field(f.key), pos_ - 1);
          return;
        }
        using M = typename std::decay_t<decltype(f)>::Member;
        auto r = read_member<M>(depth);
        if (!r) {
          error = std::move(r.error());
          return;
        }
        out.*(f.member) = std::move(*r);
        set[idx] = true;
      });
      // An unknown key's value is still parsed, so the text after it is checked and skipped. When
      // the key was known, any error comes from reading that field instead.
      if (!known) {
        auto skipped = parse_value(depth);
        if (!skipped) return fail(std::move(skipped.error()));
      }
      if (error) return fail(std::move(*error));
      skip_ws();
    }
    // `close` is the position of `}`. Each required field that is still unset is reported there,
    // and only the first such field. For example, metadata without "message_type" fails, while
    // metadata without "subscription_type" does not, because that member is optional.
    std::size_t close = pos_++;
    std::optional<std::string> error;
    rec::detail::for_each_field(def.fields, [&](const auto& f, auto idx) {
      using M = typename std::decay_t<decltype(f)>::Member;
      if (error || set[idx] || rec::is_optional_v<M>) return;
      error = at(rec::missing_field(f.key), close);
    });
    if (error) return fail(std::move(*error));
    return out;
  }

  template <rec::Record T>
  Result<T> read_by_position(int depth) {
    static constexpr auto def = T::kelvane_record();
    constexpr std::size_t n = std::tuple_size_v<decltype(def.fields)>;
    T out{};
    ++pos_;
    std::optional<std::string> error;
    rec::detail::for_each_field(def.fields, [&](const auto& f, auto idx) {
      if (error) return;
      skip_ws();
      if (idx > 0) {
        if (peek() == ',') {
          ++pos_;
          skip_ws();
        } else if (peek() != ']') {
          error = at(pos_ < text_.size() ? "expected `,` or `]`" : "EOF while parsing a list", pos_);
          return;
        }
      }
      if (peek() == ']') {
        error = at(rec::invalid_length(idx, rec::detail::length_text(def.name, n)), pos_);
        return;
      }
      using M = typename std::decay_t<decltype(f)>::Member;
      auto r = read_member<M>(depth);
      if (!r)
        error = std::move(r.error());
      else
        out.*(f.member) = std::move(*r);
    });
    if (error) return fail(std::move(*error));
    skip_ws();
    if (peek() != ']') return fail(at(pos_ < text_.size() ? "trailing characters" : "EOF while parsing a list", pos_));
    ++pos_;
    return out;
  }
};

}  // namespace

// A new reader for each frame, so no position is carried from one call to the next.
Result<EventSubMessage> read_eventsub_message(std::string_view text) { return FrameReader(text).run(); }

}  // namespace kelvane::twitch
