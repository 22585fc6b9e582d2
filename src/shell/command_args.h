#pragma once
// Several arguments of one command at once, for handlers with long argument lists.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "shell/command_table.h"

namespace kelvane {

namespace detail {

template <class... T, std::size_t... I>
Result<std::tuple<T...>> read_args_at(const CommandContext& ctx, const std::array<std::string_view, sizeof...(T)>& keys,
                                      std::index_sequence<I...>) {
  std::optional<std::string> error;
  auto one = [&]<class U>(std::string_view key) -> U {
    if (error) return U{};
    auto r = ctx.arg<U>(key);
    if (!r) {
      error = r.error();
      return U{};
    }
    return std::move(*r);
  };
  std::tuple<T...> values{one.template operator()<T>(keys[I])...};  // braces: left to right
  if (error) return fail(std::move(*error));
  return values;
}

}  // namespace detail

// The arguments by key, read in the order given; the first refused one is the error.
template <class... T>
Result<std::tuple<T...>> read_args(const CommandContext& ctx, const std::array<std::string_view, sizeof...(T)>& keys) {
  return detail::read_args_at<T...>(ctx, keys, std::index_sequence_for<T...>{});
}

}  // namespace kelvane
