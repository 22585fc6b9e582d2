#include "platform/opener/exec_line.h"

#include <fmt/format.h>
#include <glib.h>

#include <memory>

namespace kelvane::platform {
namespace {

// Named unlike gio_opener.cpp's, which the same unity build compiles.
using GCharPtr = std::unique_ptr<char, decltype(&g_free)>;
using GErrorPtr = std::unique_ptr<GError, decltype(&g_error_free)>;
using GWordsPtr = std::unique_ptr<gchar*, decltype(&g_strfreev)>;

// The words of the line before unquoting, split as g_shell_parse_argv splits them: unquoted blanks
// and line feeds end a word, quotes and backslashes stay for the unquoting, and a '#' after a space
// (or at the start) comments out the rest of its line.
std::vector<std::string> raw_words(std::string_view line) {
  std::vector<std::string> words;
  std::optional<std::string> word;
  char quote = 0;        // '\'' or '"' inside quotes, '\\' after a backslash, '#' in a comment
  bool escaped = false;  // an odd run of backslashes ends just before this character
  auto add = [&](char c) {
    if (!word) word.emplace();
    *word += c;
  };
  auto end_word = [&] {
    if (word) words.push_back(std::move(*word));
    word.reset();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote == '\\') {
      // A backslash and a line feed come to nothing.
      if (c != '\n') {
        add('\\');
        add(c);
      }
      quote = 0;
    } else if (quote == '#') {
      while (i < line.size() && line[i] != '\n') ++i;
      quote = 0;
      if (i == line.size()) break;
      c = line[i];
    } else if (quote) {
      if (c == quote && !(quote == '"' && escaped)) quote = 0;
      add(c);
    } else {
      switch (c) {
        case '\n':
        case ' ':
        case '\t': end_word(); break;
        case '\'':
        case '"':
          add(c);
          quote = c;
          break;
        case '\\': quote = c; break;
        case '#':
          if (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\n')
            quote = c;
          else
            add(c);
          break;
        default: add(c);
      }
    }
    escaped = c == '\\' && !escaped;
  }
  end_word();
  return words;
}

Result<std::string> glib_unquoted(const std::string& text) {
  GError* raw = nullptr;
  GCharPtr out(g_shell_unquote(text.c_str(), &raw), g_free);
  GErrorPtr error(raw, g_error_free);
  if (!out) return fail(error ? error->message : "unreadable quoting");
  return std::string(out.get());
}

// What a field code comes to; nothing for %k, a missing name and the deprecated codes.
struct Filled {
  std::string text;
  bool value = true;  // false for the percent sign of %%
};
std::optional<Filled> fill_code(char code, const FieldValues& values) {
  switch (code) {
    case 'u':
    case 'U': return Filled{values.uri};
    case 'f':
    case 'F': return Filled{values.path.empty() ? values.uri : values.path};
    case 'c':
      if (values.name) return Filled{*values.name};
      return std::nullopt;
    case '%': return Filled{"%", false};
    default: return std::nullopt;
  }
}

// A word without quoting: its codes filled in with the values as they stand.
std::optional<std::string> plain_word(std::string_view word, const FieldValues& values) {
  std::string filled;
  bool only_codes = !word.empty();
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (word[k] != '%' || k + 1 == word.size()) {
      filled += word[k];
      only_codes = false;
      continue;
    }
    if (auto f = fill_code(word[++k], values)) filled += f->text;
  }
  if (filled.empty() && only_codes) return std::nullopt;
  return filled;
}

// A word that quotes, unquoted as g_shell_unquote unquotes it, with its field codes kept separate.
struct WordSpan {
  std::string text;
  char code = 0;  // a field code's letter, its text empty
};

bool escapable_in_double_quotes(char c) { return c == '"' || c == '\\' || c == '$' || c == '`' || c == '\n'; }

std::vector<WordSpan> word_spans(std::string_view word) {
  enum class In { Plain, Single, Double } in = In::Plain;
  std::vector<WordSpan> spans;
  auto add = [&](char c) {
    if (spans.empty() || spans.back().code) spans.emplace_back();
    spans.back().text += c;
  };
  for (std::size_t k = 0; k < word.size(); ++k) {
    const char c = word[k];
    const char next = k + 1 < word.size() ? word[k + 1] : '\0';
    // A '%' before a quote or backslash is no code: the code's letter would be quoting.
    const bool syntax = in == In::Single ? next == '\''
                                         : next == '"' || next == '\\' || (in == In::Plain && next == '\'');
    if (c == '%' && next && !syntax) {
      spans.push_back({"", next});
      ++k;
      continue;
    }
    switch (in) {
      case In::Plain:
        if (c == '\\' && next) {
          if (next != '\n') add(next);
          ++k;
        } else if (c == '\'') {
          in = In::Single;
        } else if (c == '"') {
          in = In::Double;
        } else {
          add(c);
        }
        break;
      case In::Single:
        if (c == '\'')
          in = In::Plain;
        else
          add(c);
        break;
      case In::Double:
        if (c == '\\' && escapable_in_double_quotes(next)) {
          add(next);
          ++k;
        } else if (c == '"') {
          in = In::Plain;
        } else {
          add(c);
        }
        break;
    }
  }
  return spans;
}

// The value as one single-quoted shell word: it'\''s.
std::string shell_quoted(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// The value as it must stand inside a shell's double quotes to be read back as it is.
std::string double_quoted_body(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c != '\n' && escapable_in_double_quotes(c)) out += '\\';
    out += c;
  }
  return out;
}

// The value inside a shell's single quotes: each quote closes them, is escaped, and opens them again.
std::string single_quoted_body(std::string_view value) {
  std::string quoted = shell_quoted(value);
  return quoted.substr(1, quoted.size() - 2);
}

// The word read as shell text, since it may be one (sh -c "handler %u"): each value goes in quoted for
// the shell's state where its code stands, so that a shell reads back the value as it is and runs
// nothing it holds. Where that state cannot be told without reading the shell's whole grammar (in a
// command substitution, backquotes, ${…}, a comment or a here-document, right after a `$` or a
// backslash), the code is refused; that the word is no shell's at all costs the same quoting.
Result<std::optional<std::string>> shell_word(const std::vector<WordSpan>& spans, const FieldValues& values) {
  enum class Sh { Plain, Single, Double, Unknown } in = Sh::Plain;
  std::string out;
  bool backslash = false;  // the last character was an escaping backslash
  bool dollar = false;     // the last character was a `$` that expands
  bool word_start = true;  // a `#` here would start a comment
  bool less = false;       // the last character was an unquoted `<`
  bool literal = false, code = false;
  auto read = [&](char c) {
    out += c;
    const bool was_dollar = dollar, was_less = less;
    dollar = less = false;
    if (in == Sh::Unknown) return;
    if (backslash) {
      backslash = false;
      if (in == Sh::Plain) {
        word_start = false;
        return;
      }
      if (escapable_in_double_quotes(c)) return;  // in double quotes; any other c is read as it is
    }
    switch (in) {
      case Sh::Plain:
        if (was_dollar && (c == '(' || c == '{' || c == '[' || c == '\'' || c == '"')) {
          in = Sh::Unknown;
        } else if (c == '`' || (c == '#' && word_start) || (was_less && c == '<')) {
          in = Sh::Unknown;
        } else if (c == '\\') {
          backslash = true;
        } else if (c == '\'') {
          in = Sh::Single;
        } else if (c == '"') {
          in = Sh::Double;
        } else {
          dollar = c == '$';
          less = c == '<';
        }
        word_start = std::string_view(" \t\n;&|()<>").find(c) != std::string_view::npos;
        break;
      case Sh::Single:
        if (c == '\'') in = Sh::Plain;
        break;
      case Sh::Double:
        if ((was_dollar && (c == '(' || c == '{' || c == '[')) || c == '`')
          in = Sh::Unknown;
        else if (c == '\\')
          backslash = true;
        else if (c == '"')
          in = Sh::Plain;
        else
          dollar = c == '$';
        break;
      case Sh::Unknown: break;
    }
  };
  for (const auto& span : spans) {
    if (!span.code) {
      literal = true;
      for (char c : span.text) read(c);
      continue;
    }
    code = true;
    auto f = fill_code(span.code, values);
    if (!f) continue;
    if (!f->value) {
      read('%');
      continue;
    }
    if (in == Sh::Unknown || backslash || dollar)
      return fail(fmt::format("%{} stands where a shell could run what is put in for it", span.code));
    if (in == Sh::Plain) out += shell_quoted(f->text);
    if (in == Sh::Single) out += single_quoted_body(f->text);
    if (in == Sh::Double) out += double_quoted_body(f->text);
    word_start = less = false;
  }
  if (out.empty() && code && !literal) return std::optional<std::string>();
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::vector<std::string>> exec_arguments(std::string_view exec, const FieldValues& values) {
  const std::string name = values.name.value_or("the handler");
  const std::string line(exec);
  gint count = 0;
  gchar** parsed = nullptr;
  GError* raw = nullptr;
  if (!g_shell_parse_argv(line.c_str(), &count, &parsed, &raw)) {
    GErrorPtr error(raw, g_error_free);
    return fail(fmt::format("unreadable command of {}: {}", name, error ? error->message : "no words"));
  }
  GWordsPtr words(parsed, g_strfreev);
  const auto raws = raw_words(line);
  // The split must be GLib's word for word, or a word that quotes could pass for one that does not.
  bool same = raws.size() == static_cast<std::size_t>(count);
  for (std::size_t i = 0; same && i < raws.size(); ++i) {
    auto word = glib_unquoted(raws[i]);
    same = word && *word == words.get()[i];
  }
  if (!same) return fail(fmt::format("unreadable command of {}: its words cannot be split as GLib splits them", name));

  std::vector<std::string> argv;
  for (std::size_t i = 0; i < raws.size(); ++i) {
    const std::string_view glib_word = words.get()[i];
    if (glib_word == "%i") {
      if (values.icon) {
        argv.emplace_back("--icon");
        argv.push_back(*values.icon);
      }
      continue;
    }
    if (raws[i].find_first_of("'\"\\") == std::string::npos) {
      if (auto word = plain_word(raws[i], values)) argv.push_back(std::move(*word));
      continue;
    }
    auto spans = word_spans(raws[i]);
    std::string spelled;
    for (const auto& span : spans) spelled += span.code ? std::string{'%', span.code} : span.text;
    if (spelled != glib_word)
      return fail(fmt::format("unreadable command of {}: its words cannot be split as GLib splits them", name));
    auto word = shell_word(spans, values);
    if (!word) return fail(fmt::format("refused the command of {}: {}", name, word.error()));
    if (*word) argv.push_back(std::move(**word));
  }
  return argv;
}

}  // namespace kelvane::platform
