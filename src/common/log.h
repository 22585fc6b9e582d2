#pragma once
// One line per step: "[Tag] message", detail lines indented by two blanks. No levels, no log file.
#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace kelvane::log {

enum class Stream { Out, Err };

// Writes one whole line; lines from different threads never interleave.
void line(Stream stream, std::string_view text);

template <class... A>
void out(fmt::format_string<A...> f, A&&... args) {
  line(Stream::Out, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void err(fmt::format_string<A...> f, A&&... args) {
  line(Stream::Err, fmt::format(f, std::forward<A>(args)...));
}

// Text from outside (chat, user names, window titles, scene names) with its control characters escaped,
// so that it can neither break a line nor drive the terminal.
std::string escape(std::string_view outside_text);

// Tests capture lines here; nullptr writes to the real streams again.
using Sink = std::function<void(Stream, std::string_view)>;
void set_sink(Sink sink);

}  // namespace kelvane::log
