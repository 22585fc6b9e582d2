#include "byte_mutator.h"

#include <algorithm>
#include <iterator>

namespace fuzz {

void ByteMutator::mutate(std::string& s) {
  static const char specials[] = {'"', '\\', '{', '}', '[', ']', ':', ',', '0', '-', 'e', '\0', '\n',
                                  '\x7f', '\xff', '\xc3', '\xed', 'u', ' '};
  auto at = [&] { return random_.below(s.size() + 1); };
  switch (random_.below(8)) {
    case 0:
      if (!s.empty()) s[random_.below(s.size())] ^= static_cast<char>(1u << random_.below(8));
      break;
    case 1:
      if (!s.empty()) s[random_.below(s.size())] = random_.of(specials);
      break;
    case 2:
      if (!words_.tokens().empty()) s.insert(at(), random_.of(words_.tokens()));
      break;
    case 3:
      if (!s.empty()) {
        auto p = random_.below(s.size());
        s.erase(p, 1 + random_.below(std::min<std::size_t>(s.size() - p, 16)));
      }
      break;
    case 4:
      if (!s.empty()) {
        auto p = random_.below(s.size());
        auto n = 1 + random_.below(std::min<std::size_t>(s.size() - p, 64));
        s.insert(at(), s.substr(p, n));
      }
      break;
    case 5:
      if (!pool_.empty()) {
        const auto& o = random_.of(pool_);
        if (!o.empty()) {
          auto p = random_.below(o.size());
          s.insert(at(), o.substr(p, 1 + random_.below(std::min<std::size_t>(o.size() - p, 128))));
        }
      }
      break;
    case 6: s.resize(random_.below(s.size() + 1)); break;
    default: {
      static const char* escapes[] = {"\\u0000", "\\ud800", "\\udfff", "\\ud83d\\ude00", "\\u202e", "\\\"", "1e309",
                                      "-0", "1E400", "123456789012345678901234567890", "\"\\u0000repeated\""};
      s.insert(at(), random_.of(escapes));
    }
  }
}

}  // namespace fuzz
