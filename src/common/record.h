#pragma once
// Records read themselves from JSON and write themselves back, declared once by their fields:
//
//   struct CustomParameter {
//     std::string parameter_name;
//     double min = 0;
//     std::optional<std::string> note;
//     static constexpr auto kelvane_record() {
//       return rec::record("CustomParameter", rec::field("parameter_name", &CustomParameter::parameter_name),
//                          rec::field("min", &CustomParameter::min), rec::field("note", &CustomParameter::note));
//     }
//   };
//   enum class Mode { Step, Toggle };
//   constexpr auto kelvane_enum(rec::tag<Mode>) { return rec::variants<Mode>({{"Step", Mode::Step}, {"Toggle", Mode::Toggle}}); }
//
// Reading takes an object (by key; unknown keys ignored; a wrong value wins over a missing one) or an
// array (by position, in declared order) and answers the record whole or exactly one error text.
// Writing gives an object with every field in declared order; an empty optional is null.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kelvane::rec {

template <class T>
struct tag {};

template <class T, class Enable = void>
struct Codec;

template <class T>
Result<T> read(const Json& value) {
  return Codec<T>::read(value);
}
template <class T>
OJson write(const T& value) {
  return Codec<T>::write(value);
}
template <class T>
std::string expecting() {
  return Codec<T>::expecting();
}

// The error texts every reader shares.
std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view text, const std::vector<std::string_view>& accepted);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = is_optional<T>::value;

// ---- fields and records ----

template <class C, class M>
struct Field {
  using Class = C;
  using Member = M;
  std::string_view key;
  M C::*member;
  bool has_default = false;
  M (*make_default)() = nullptr;

  // Missing (or, in the array form, left off at the end): the member's default value.
  constexpr Field defaulted() const {
    Field f = *this;
    f.has_default = true;
    return f;
  }
  // Missing: the value this function makes.
  constexpr Field defaulted(M (*fn)()) const {
    Field f = *this;
    f.has_default = true;
    f.make_default = fn;
    return f;
  }
  M default_value() const { return make_default ? make_default() : M{}; }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return Field<C, M>{key, member};
}

template <class... F>
struct RecordDef {
  std::string_view name;
  std::tuple<F...> fields;
};

template <class... F>
constexpr RecordDef<F...> record(std::string_view name, F... fields) {
  return RecordDef<F...>{name, std::tuple<F...>{fields...}};
}

template <class T>
concept Record = requires { T::kelvane_record(); };

namespace detail {

template <class Tuple, class Fn, std::size_t... I>
constexpr void for_each_field(const Tuple& t, Fn&& fn, std::index_sequence<I...>) {
  (fn(std::get<I>(t), std::integral_constant<std::size_t, I>{}), ...);
}
template <class... F, class Fn>
constexpr void for_each_field(const std::tuple<F...>& t, Fn&& fn) {
  for_each_field(t, std::forward<Fn>(fn), std::index_sequence_for<F...>{});
}

inline std::string length_text(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

}  // namespace detail

template <Record T>
struct Codec<T> {
  static std::string expecting() { return fmt::format("struct {}", T::kelvane_record().name); }

  static Result<T> read(const Json& v) {
    static constexpr auto def = T::kelvane_record();
    constexpr std::size_t n = std::tuple_size_v<decltype(def.fields)>;
    T out{};
    std::array<bool, n> set{};
    std::optional<std::string> error;
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end() && !error; ++it) {
        const std::string& key = it.key();
        detail::for_each_field(def.fields, [&](const auto& f, auto idx) {
          if (error || set[idx] || f.key != key) return;
          using M = typename std::decay_t<decltype(f)>::Member;
          auto r = Codec<M>::read(*it);
          if (!r) {
            error = std::move(r.error());
            return;
          }
          out.*(f.member) = std::move(*r);
          set[idx] = true;
        });
      }
      if (error) return fail(std::move(*error));
      detail::for_each_field(def.fields, [&](const auto& f, auto idx) {
        if (error || set[idx]) return;
        using M = typename std::decay_t<decltype(f)>::Member;
        if (f.has_default)
          out.*(f.member) = f.default_value();
        else if constexpr (is_optional_v<M>)
          out.*(f.member) = std::nullopt;
        else
          error = missing_field(f.key);
      });
      if (error) return fail(std::move(*error));
      return out;
    }
    if (v.is_array()) {
      detail::for_each_field(def.fields, [&](const auto& f, auto idx) {
        if (error) return;
        using M = typename std::decay_t<decltype(f)>::Member;
        if (idx >= v.size()) {
          if (f.has_default)
            out.*(f.member) = f.default_value();
          else
            error = invalid_length(idx, detail::length_text(def.name, n));
          return;
        }
        auto r = Codec<M>::read(v[idx]);
        if (!r)
          error = std::move(r.error());
        else
          out.*(f.member) = std::move(*r);
      });
      if (error) return fail(std::move(*error));
      if (v.size() > n) return fail(invalid_length(v.size(), "fewer elements in array"));
      return out;
    }
    return fail(invalid_type(v, expecting()));
  }

  static OJson write(const T& value) {
    static constexpr auto def = T::kelvane_record();
    OJson out = OJson::object();
    detail::for_each_field(def.fields, [&](const auto& f, auto) {
      using M = typename std::decay_t<decltype(f)>::Member;
      out[std::string(f.key)] = Codec<M>::write(value.*(f.member));
    });
    return out;
  }
};

// ---- enumerations: a variant's text, or an object whose single key is that text with null ----

template <class E, std::size_t N>
struct EnumDef {
  std::array<std::pair<std::string_view, E>, N> variants;
};

template <class E, std::size_t N>
constexpr EnumDef<E, N> variants(const std::pair<std::string_view, E> (&list)[N]) {
  EnumDef<E, N> d{};
  for (std::size_t i = 0; i < N; ++i) d.variants[i] = list[i];
  return d;
}

template <class E>
concept Enum = std::is_enum_v<E> && requires { kelvane_enum(tag<E>{}); };

template <Enum E>
std::string_view enum_text(E value) {
  for (const auto& [name, v] : kelvane_enum(tag<E>{}).variants)
    if (v == value) return name;
  return {};
}

template <Enum E>
std::optional<E> enum_from(std::string_view text) {
  for (const auto& [name, v] : kelvane_enum(tag<E>{}).variants)
    if (name == text) return v;
  return std::nullopt;
}

template <Enum E>
struct Codec<E> {
  static std::string expecting() { return "string or map"; }
  static std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (const auto& [name, v] : kelvane_enum(tag<E>{}).variants) out.push_back(name);
    return out;
  }
  static Result<E> from_text(const std::string& s) {
    if (auto e = enum_from<E>(s)) return *e;
    return fail(unknown_variant(s, names()));
  }
  static Result<E> read(const Json& v) {
    if (v.is_string()) return from_text(v.get_ref<const std::string&>());
    if (v.is_object()) {
      if (v.size() != 1) return fail(invalid_value("map", "map with a single key"));
      auto it = v.begin();
      auto e = from_text(it.key());
      if (!e) return e;
      if (!it->is_null()) return fail(invalid_type(*it, "unit variant"));
      return e;
    }
    return fail(invalid_type(v, expecting()));
  }
  static OJson write(E value) { return OJson(std::string(enum_text(value))); }
};

// ---- plain values ----

template <>
struct Codec<std::string> {
  static std::string expecting() { return "a string"; }
  static Result<std::string> read(const Json& v) {
    if (!v.is_string()) return fail(invalid_type(v, expecting()));
    return v.get<std::string>();
  }
  static OJson write(const std::string& s) { return OJson(s); }
};

template <>
struct Codec<bool> {
  static std::string expecting() { return "a boolean"; }
  static Result<bool> read(const Json& v) {
    if (!v.is_boolean()) return fail(invalid_type(v, expecting()));
    return v.get<bool>();
  }
  static OJson write(bool b) { return OJson(b); }
};

template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_unsigned_v<I>) {
    if constexpr (sizeof(I) == 1) return "u8";
    else if constexpr (sizeof(I) == 2) return "u16";
    else if constexpr (sizeof(I) == 4) return "u32";
    else return "u64";
  } else {
    if constexpr (sizeof(I) == 1) return "i8";
    else if constexpr (sizeof(I) == 2) return "i16";
    else if constexpr (sizeof(I) == 4) return "i32";
    else return "i64";
  }
}

// Integers: only JSON integers within range; a float (also 30.0) is the wrong type.
template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>>> {
  static std::string expecting() { return std::string(int_name<I>()); }
  static Result<I> read(const Json& v) {
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return fail(invalid_value(fmt::format("integer `{}`", u), expecting()));
      return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        // A non-negative signed value only arises from JSON built in code: it is the same number.
        if (s >= 0 && static_cast<std::uint64_t>(s) <= static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
          return static_cast<I>(s);
        return fail(invalid_value(fmt::format("integer `{}`", s), expecting()));
      } else {
        if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            s > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
          return fail(invalid_value(fmt::format("integer `{}`", s), expecting()));
        return static_cast<I>(s);
      }
    }
    return fail(invalid_type(v, expecting()));
  }
  static OJson write(I i) { return OJson(i); }
};

// Floats: any JSON number within the type's range; a value that is not finite is written as null.
template <>
struct Codec<double> {
  static std::string expecting() { return "f64"; }
  static Result<double> read(const Json& v) {
    if (!v.is_number()) return fail(invalid_type(v, expecting()));
    return v.get<double>();
  }
  static OJson write(double d) { return std::isfinite(d) ? OJson(d) : OJson(nullptr); }
};

template <>
struct Codec<float> {
  static std::string expecting() { return "f32"; }
  // A number beyond the float's range is refused, not turned into an infinity.
  static Result<float> read(const Json& v) {
    if (!v.is_number()) return fail(invalid_type(v, expecting()));
    double d = v.get<double>();
    if (std::isfinite(d) && std::abs(d) > static_cast<double>(std::numeric_limits<float>::max()))
      return fail(invalid_value(describe_json(v), expecting()));
    return static_cast<float>(d);
  }
  // Written with the float's own shortest digits, so 0.1f goes out as 0.1.
  static OJson write(float f) {
    if (!std::isfinite(f)) return OJson(nullptr);
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return OJson(d);
  }
};

template <>
struct Codec<Json> {
  static std::string expecting() { return "any valid JSON value"; }
  static Result<Json> read(const Json& v) { return v; }
  static OJson write(const Json& v) { return OJson(v); }
};

template <>
struct Codec<OJson> {
  static std::string expecting() { return "any valid JSON value"; }
  static Result<OJson> read(const Json& v) { return OJson(v); }
  static OJson write(const OJson& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expecting() { return Codec<T>::expecting(); }
  static Result<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Codec<T>::read(v);
    if (!r) return fail(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static OJson write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : OJson(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expecting() { return "a sequence"; }
  static Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return fail(invalid_type(v, expecting()));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Codec<T>::read(e);
      if (!r) return fail(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static OJson write(const std::vector<T>& v) {
    OJson out = OJson::array();
    for (const auto& e : v) out.push_back(Codec<T>::write(e));
    return out;
  }
};

template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expecting() { return "a map"; }
  static Result<std::map<std::string, T>> read(const Json& v) {
    if (!v.is_object()) return fail(invalid_type(v, expecting()));
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = Codec<T>::read(*it);
      if (!r) return fail(std::move(r.error()));
      out.emplace(it.key(), std::move(*r));
    }
    return out;
  }
  static OJson write(const std::map<std::string, T>& v) {
    OJson out = OJson::object();
    for (const auto& [k, e] : v) out[k] = Codec<T>::write(e);
    return out;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static std::string expecting() { return "a tuple of size 2"; }
  static Result<std::pair<A, B>> read(const Json& v) {
    if (!v.is_array()) return fail(invalid_type(v, expecting()));
    if (v.size() < 1) return fail(invalid_length(0, expecting()));
    auto a = Codec<A>::read(v[0]);
    if (!a) return fail(std::move(a.error()));
    if (v.size() < 2) return fail(invalid_length(1, expecting()));
    auto b = Codec<B>::read(v[1]);
    if (!b) return fail(std::move(b.error()));
    if (v.size() > 2) return fail(invalid_length(v.size(), "fewer elements in array"));
    return std::pair<A, B>(std::move(*a), std::move(*b));
  }
  static OJson write(const std::pair<A, B>& p) { return OJson::array({Codec<A>::write(p.first), Codec<B>::write(p.second)}); }
};

// A record straight from text, e.g. a message from a peer.
template <class T>
Result<T> read_text(std::string_view text) {
  auto j = parse_json(text);
  if (!j) return fail(std::move(j.error()));
  return read<T>(*j);
}

}  // namespace kelvane::rec
