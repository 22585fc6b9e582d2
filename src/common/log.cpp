#include "common/log.h"

#include <cstdio>
#include <mutex>

namespace kelvane::log {
namespace {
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
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      outp += "\\n";
    } else if (c == '\r') {
      outp += "\\r";
    } else if (c == '\t') {
      outp += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      outp += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // C1 controls, U+0080 to U+009F, encoded as C2 80..9F.
      outp += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // The line and paragraph separators, U+2028 and U+2029: line breaks to many terminals and viewers.
      outp += fmt::format("\\u{{{:x}}}", 0x2000 + static_cast<unsigned char>(text[i + 2]) - 0x80);
      i += 2;
    } else {
      outp += static_cast<char>(c);
    }
  }
  return outp;
}

}  // namespace kelvane::log
