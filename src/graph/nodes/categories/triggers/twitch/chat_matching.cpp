// Whether a chat message concerns a chat node: role, cheers, replies, then the pattern. Case-insensitive
// comparisons run through RE2's case-insensitive option on the original texts, so a pattern's own escapes
// (\D, \S, \W) keep their meaning; compiled patterns are kept for the next message.
#include <re2/re2.h>

#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "common/log.h"
#include "common/utf8.h"
#include "graph/nodes/categories/triggers/twitch/chat.h"

namespace kelvane::graph::kinds {
namespace {

// ---- compiled patterns ----

enum class PatternKind { Literal, Regex };

// Enough for every chat node of a busy setup; a full cache starts over rather than grow without end.
constexpr std::size_t kMaxCachedPatterns = 512;

// One process-wide cache is shared by every chat node. The mutex guards only the map, so
// compilation itself runs unlocked. The key holds the text, the kind and the case sensitivity, so
// "hi" as a literal and "hi" as a regex are stored apart.
struct PatternCache {
  std::mutex mutex;
  // nullptr: the pattern does not compile (already logged).
  std::map<std::tuple<std::string, PatternKind, bool>, std::shared_ptr<const re2::RE2>> compiled;
};

// A function-local static is built on first use, so every caller on every thread gets the same
// cache.
PatternCache& cache() {
  static PatternCache c;
  return c;
}

// Returns the cached RE2 for a pattern, or compiles and stores it. A shared_ptr keeps a returned
// regex alive even if a later insert clears the map. A failed compile is stored as nullptr, so a
// bad pattern is logged once and afterwards simply matches nothing.
std::shared_ptr<const re2::RE2> compiled(std::string_view pattern, PatternKind kind, bool case_sensitive) {
  auto key = std::make_tuple(std::string(pattern), kind, case_sensitive);
  {
    std::lock_guard lk(cache().mutex);
    if (auto it = cache().compiled.find(key); it != cache().compiled.end()) return it->second;
  }
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(case_sensitive);
  // Literal mode makes characters such as '.' and '*' plain text.
  options.set_literal(kind == PatternKind::Literal);
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  std::shared_ptr<const re2::RE2> entry = re->ok() ? re : nullptr;

  std::lock_guard lk(cache().mutex);
  // Another thread may have stored this key while this one was compiling. Its entry wins, and this
  // copy is dropped without logging.
  if (auto it = cache().compiled.find(key); it != cache().compiled.end()) return it->second;
  if (!entry)
    log::out("[TwitchChatTriggerNode] Invalid regex pattern '{}': {} - the node matches no message",
             log::escape(pattern), log::escape(re->error()));
  // At 512 entries the whole map is emptied before the insert, so the 513th distinct pattern
  // leaves a cache of one.
  if (cache().compiled.size() >= kMaxCachedPatterns) cache().compiled.clear();
  cache().compiled.emplace(std::move(key), entry);
  return entry;
}

// A null regex matches nothing. No submatches are asked for, only a yes or no.
bool re_match(const re2::RE2* re, std::string_view text, re2::RE2::Anchor anchor) {
  return re && re->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), anchor, nullptr, 0);
}

// Literal comparison: byte for byte, or ignoring case through RE2's case folding.
bool literal_match(std::string_view text, std::string_view pattern, bool case_sensitive, re2::RE2::Anchor anchor) {
  // An empty pattern matches any text unless both ends are anchored. Exact "" against "hi" is
  // false, while contains "" is true.
  if (pattern.empty()) return anchor != re2::RE2::ANCHOR_BOTH || text.empty();
  // Case-sensitive literals never touch the cache, because plain string_view operations give the
  // same answer.
  if (case_sensitive) {
    switch (anchor) {
      case re2::RE2::ANCHOR_BOTH: return text == pattern;
      case re2::RE2::ANCHOR_START: return text.starts_with(pattern);
      default: return text.find(pattern) != std::string_view::npos;
    }
  }
  // Case-insensitive literals go through RE2, so case folding covers non-ASCII letters as well as
  // A-Z.
  auto re = compiled(pattern, PatternKind::Literal, false);
  return re_match(re.get(), text, anchor);
}

// ---- comma-separated entries ----

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    auto [cp, len] = utf8::next_code_point(s, 0);
    if (!utf8::is_space(cp)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [cp, len] = utf8::next_code_point(s, start);
    // If the decoded code point does not end exactly at the text's end, for example on malformed
    // UTF-8, trimming stops and the tail is kept.
    if (!utf8::is_space(cp) || start + len != s.size()) break;
    s.remove_suffix(len);
  }
  return s;
}

// The non-empty trimmed pieces of a comma-separated text.
std::vector<std::string_view> entries_of(std::string_view list) {
  std::vector<std::string_view> out;
  // Because start may equal the size, a trailing comma yields one last empty piece, which is then
  // dropped. "a, ,b," gives "a" and "b". The views point into list, so list must outlive them.
  for (std::size_t start = 0; start <= list.size();) {
    auto comma = list.find(',', start);
    auto end = comma == std::string_view::npos ? list.size() : comma;
    auto piece = trim_unicode_space(list.substr(start, end - start));
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Only A-Z are folded. Other letters must be byte-equal, so "É" and "é" differ here.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
    if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
    if (x != y) return false;
  }
  return true;
}

// ---- the four tests ----

bool role_passes(const ChatMessageView& m, const ChatMatchSettings& s) {
  // Role names match exactly. An unrecognised role, such as the default "all", lets every user
  // pass.
  const auto& role = s.user_role;
  if (role == "vip") return m.is_vip;
  if (role == "artist") return m.is_artist;
  if (role == "moderator") return m.is_moderator;
  if (role == "subscriber") return m.is_subscriber;
  if (role == "broadcaster") return m.is_broadcaster;
  if (role == "usernames") {
    // A missing or empty list disables the name filter. A list of only commas and spaces yields no
    // entries and blocks everyone.
    if (!s.user_names || s.user_names->empty()) return true;
    for (auto name : entries_of(*s.user_names))
      if (literal_match(m.user_name, name, false, re2::RE2::ANCHOR_BOTH)) return true;
    return false;
  }
  if (role == "userids") {
    // IDs are compared exactly after trimming.
    if (!s.user_ids || s.user_ids->empty()) return true;
    for (auto id : entries_of(*s.user_ids))
      if (id == m.user_id) return true;
    return false;
  }
  if (role == "specific") {
    // Unlike the two comma lists, a missing or empty specificUsers blocks every user.
    if (!s.specific_users) return false;
    for (const auto& name : *s.specific_users)
      if (!name.empty() && ascii_iequal(name, m.user_name)) return true;
    return false;
  }
  return true;
}

bool pattern_matches(const ChatMessageView& m, const std::string& pattern, const ChatMatchSettings& s) {
  const bool cs = s.case_sensitive;
  const std::string_view message = m.message;
  // exact and startsWith are literal comparisons, so regex characters in the pattern count as
  // plain text.
  if (s.match_type == "exact") return literal_match(message, pattern, cs, re2::RE2::ANCHOR_BOTH);
  if (s.match_type == "startsWith") return literal_match(message, pattern, cs, re2::RE2::ANCHOR_START);
  if (s.match_type == "regex") {
    auto re = compiled(pattern, PatternKind::Regex, cs);
    return re_match(re.get(), message, re2::RE2::UNANCHORED);
  }
  // Command mode needs the event's command flag. A leading '!' is dropped from both sides and the
  // rest is a prefix test, so "!dice" matches "!dice 20" and also "!dicey".
  if (s.match_type == "command") {
    if (!m.is_command) return false;
    std::string_view rest = message, wanted = pattern;
    if (rest.starts_with('!')) rest.remove_prefix(1);
    if (wanted.starts_with('!')) wanted.remove_prefix(1);
    return literal_match(rest, wanted, cs, re2::RE2::ANCHOR_START);
  }
  // Any other match_type, including the default "contains", is an unanchored substring test.
  return literal_match(message, pattern, cs, re2::RE2::UNANCHORED);
}

// A present but non-text value counts as absent, just like a missing key.
std::optional<std::string> optional_text(const Json& data, std::string_view key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> optional_flag(const Json& data, std::string_view key) {
  auto it = data.find(key);
  if (it == data.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// Accepts either a comma-separated text or an array. Non-text items and empty names are skipped.
// Any other JSON type counts as missing, which blocks the "specific" role.
std::optional<std::vector<std::string>> specific_users_of(const Json& data) {
  auto it = data.find("specificUsers");
  if (it == data.end()) return std::nullopt;
  std::vector<std::string> names;
  if (it->is_string()) {
    for (auto name : entries_of(it->get_ref<const std::string&>())) names.emplace_back(name);
    return names;
  }
  if (!it->is_array()) return std::nullopt;
  for (const auto& v : *it)
    if (v.is_string()) {
      auto name = trim_unicode_space(v.get_ref<const std::string&>());
      if (!name.empty()) names.emplace_back(name);
    }
  return names;
}

}  // namespace

ChatMatchSettings ChatMatchSettings::from_node(const GraphNode& node) {
  ChatMatchSettings s;
  // Data that is not an object gives every default: role "all", match type "contains" and no
  // pattern.
  if (!node.data.is_object()) return s;
  const auto& d = node.data;
  s.message_pattern = optional_text(d, "messagePattern");
  s.match_type = optional_text(d, "matchType").value_or("contains");
  s.case_sensitive = optional_flag(d, "caseSensitive").value_or(false);
  s.user_role = optional_text(d, "userRole").value_or("all");
  s.specific_users = specific_users_of(d);
  s.user_names = optional_text(d, "userNames");
  s.user_ids = optional_text(d, "userIds");
  s.include_cheers = optional_flag(d, "includeCheers");
  s.include_replies = optional_flag(d, "includeReplies");
  return s;
}

// The tests stop at the first failure. The cheer and reply settings have three states: unset
// ignores, true requires and false excludes. With include_cheers=false, a message carrying 100
// bits is rejected.
bool TwitchChatTriggerNode::matches_message(const ChatMessageView& m, const ChatMatchSettings& s) {
  if (!role_passes(m, s)) return false;
  if (s.include_cheers && *s.include_cheers != (m.bits != 0)) return false;
  if (s.include_replies && *s.include_replies != m.is_reply) return false;
  // No pattern, or an empty one, matches every message that passed the earlier tests.
  if (!s.message_pattern || s.message_pattern->empty()) return true;
  return pattern_matches(m, *s.message_pattern, s);
}

}  // namespace kelvane::graph::kinds
