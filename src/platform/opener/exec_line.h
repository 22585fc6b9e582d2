#pragma once
// The argument vector of a desktop entry's Exec line for one address. The line is split by the quoting
// rules GLib reads it with and never run by a shell of ours; a value put in for a field code stays
// data even where the entry hands its words to a shell of its own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kelvane::platform {

// What the field codes stand for.
struct FieldValues {
  std::string uri;                  // %u and %U
  std::string path;                 // %f and %F; the address when empty
  std::optional<std::string> name;  // %c, and who the errors name
  std::optional<std::string> icon;  // %i, as the two words "--icon" and the icon
};

// The words of `exec` with the field codes filled in: %% is a percent sign, %k and the deprecated codes
// stand for nothing, and a word of codes alone that comes to nothing is left out. A word written
// without quoting gets each value as it stands. A word that quotes (with ', " or \) may be a shell's
// command, as in `sh -c "handler %u"`: there each value goes in quoted for the shell where its code
// stands, so that shell runs `handler 'the address'` and nothing the address says; a code that stands
// where no quoting would keep a shell from running the value (in `$(…)`, backquotes, `${…}`, a comment
// or a here-document, right after `$` or a backslash) has the command refused. The error names the
// handler and why.
Result<std::vector<std::string>> exec_arguments(std::string_view exec, const FieldValues& values);

}  // namespace kelvane::platform
