/*
 * Writes each log line whole under one mutex, shared with set_sink, either to a test's sink or to
 * stdout or stderr with a newline and a flush; escape makes line breaks and control code points
 * visible.
 */
#include "common/log.h"

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "common/utf8.h"

namespace kelvane::log {
namespace {
// Function-local statics are built on their first use, so logging works even from another static's
// initializer.
std::mutex& mutex() {
  static std::mutex m;
  return m;
}
Sink& sink() {
  static Sink s;
  return s;
}
}  // namespace

void line(Stream stream, std::string_view text) {
  std::lock_guard<std::mutex> lk(mutex());
  if (sink()) {
    // The sink runs while the lock is held, so it must not log through line itself.
    sink()(stream, text);
    return;
  }
  FILE* f = stream == Stream::Out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fputc('\n', f);
  std::fflush(f);
}

void set_sink(Sink s) {
  std::lock_guard<std::mutex> lk(mutex());
  sink() = std::move(s);
}

std::string escape(std::string_view text) {
  std::string outp;
  outp.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto [cp, len] = utf8::next_code_point(text, i);
    if (cp == '\n')
      outp += "\\n";
    else if (cp == '\r')
      outp += "\\r";
    else if (cp == '\t')
      outp += "\\t";
    else if (utf8::is_line_control(cp))
      outp += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    else
      outp.append(text.substr(i, len));  // an ill-formed byte goes through as it came
    i += len;
  }
  return outp;
}

}  // namespace kelvane::log
