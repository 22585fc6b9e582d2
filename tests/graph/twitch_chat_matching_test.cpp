/*
 * Tests chat trigger matching on its own, without a running engine. matches builds a
 * twitch-chat-trigger node from JSON data, derives ChatMatchSettings from it, and passes
 * TwitchChatTriggerNode::matches_message a ChatMessageView filled from a compact Msg. The main
 * table covers match modes, case handling, regex options, missing or mistyped patterns, roles and
 * user lists, and the cheer and reply filters. Two further tests check that a bad regex is logged
 * once across repeated matches and that non-object data falls back to defaults.
 */
#include <gtest/gtest.h>

#include "graph/nodes/categories/triggers/twitch/chat.h"
#include "support/log_capture.h"

using namespace kelvane;
using namespace kelvane::graph;
using namespace kelvane::graph::kinds;

namespace {

// One incoming message. The defaults describe an ordinary user Alice with id 1 and no roles, flags
// or bits, so each case sets only what it tests.
struct Msg {
  std::string text;
  std::string user = "Alice";
  std::string id = "1";
  bool vip = false, moderator = false, subscriber = false, broadcaster = false, artist = false;
  bool command = false, reply = false;
  std::uint32_t bits = 0;
};

bool matches(const Json& data, const Msg& m) {
  GraphNode node;
  node.type = "twitch-chat-trigger";
  node.data = data;
  ChatMessageView v;
  v.message = m.text;
  v.user_name = m.user;
  // user_login gets a fixed value that no case depends on; the username cases pass by matching
  // user_name.
  v.user_login = "ignored";
  v.user_id = m.id;
  v.is_vip = m.vip;
  v.is_moderator = m.moderator;
  v.is_subscriber = m.subscriber;
  v.is_broadcaster = m.broadcaster;
  v.is_artist = m.artist;
  v.is_command = m.command;
  v.is_reply = m.reply;
  v.bits = m.bits;
  // Settings are rebuilt from the node on every call, and the invalid-pattern test still expects
  // its log line only once.
  return TwitchChatTriggerNode::matches_message(v, ChatMatchSettings::from_node(node));
}

// Shorthands for plain text, text flagged as a command, and a "hi" message from a given user name
// and id.
Msg text(std::string t) { return Msg{.text = std::move(t)}; }
Msg command(std::string t) { return Msg{.text = std::move(t), .command = true}; }
Msg from(std::string user, std::string id = "1") { return Msg{.text = "hi", .user = std::move(user), .id = std::move(id)}; }

struct Case {
  const char* what;
  Json data;
  Msg message;
  bool expected;
};

}  // namespace

// Contains, exact and startsWith ignore case by default, even for non-ASCII letters, and treat
// pattern characters literally; an unknown or differently cased match type behaves as contains.
// command needs the command flag and matches the pattern as a prefix, with or without the leading
// !. regex is unanchored and ignores case unless caseSensitive is set, while \D and \S keep their
// meaning. A missing, empty or non-text pattern matches everything.
TEST(TwitchChatMatching, MessagesAgainstNodeConfigurations) {
  const Json hello = {{"messagePattern", "hello"}};
  // Role and pattern must both pass, and an unknown or differently cased role admits everyone.
  // usernames compare without case after trimming Unicode spaces, and userids compare whole ids.
  // For both, a list of only blanks admits none, while a missing or empty list admits all.
  // specific admits none without a list and accepts an array or comma text. includeCheers and
  // includeReplies require or forbid bits and replies when boolean and are ignored otherwise.
  const Case cases[] = {
      // match modes and case
      {"default contains ignores case", hello, text("Say Hello there"), true},
      {"case-sensitive contains", {{"messagePattern", "hello"}, {"caseSensitive", true}}, text("Say Hello there"), false},
      {"case-sensitive contains, same case", {{"messagePattern", "Hello"}, {"caseSensitive", true}}, text("Say Hello"), true},
      {"contains misses", hello, text("goodbye"), false},
      {"exact", {{"messagePattern", "hi"}, {"matchType", "exact"}}, text("hi"), true},
      {"exact ignores case", {{"messagePattern", "hi"}, {"matchType", "exact"}}, text("HI"), true},
      {"exact is whole", {{"messagePattern", "hi"}, {"matchType", "exact"}}, text("hi there"), false},
      {"exact case-sensitive", {{"messagePattern", "hi"}, {"matchType", "exact"}, {"caseSensitive", true}}, text("HI"), false},
      {"startsWith", {{"messagePattern", "!so"}, {"matchType", "startsWith"}}, text("!so someone"), true},
      {"startsWith not in the middle", {{"messagePattern", "!so"}, {"matchType", "startsWith"}}, text("please !so"), false},
      {"startsWith ignores case", {{"messagePattern", "!SO"}, {"matchType", "startsWith"}}, text("!so x"), true},
      {"literal modes take pattern characters literally", {{"messagePattern", "a.c"}}, text("abc"), false},
      {"literal dot found", {{"messagePattern", "a.c"}}, text("x a.c y"), true},
      {"non-ASCII letters ignore case", {{"messagePattern", "ÉCOLE"}}, text("à l'école"), true},
      {"unknown match type works as contains", {{"messagePattern", "lo"}, {"matchType", "StartsWith"}}, text("hello"), true},
      // command
      {"command", {{"messagePattern", "!dance"}, {"matchType", "command"}}, command("!dance now"), true},
      {"command needs the flag", {{"messagePattern", "!dance"}, {"matchType", "command"}}, text("!dance now"), false},
      {"command pattern without bang", {{"messagePattern", "dance"}, {"matchType", "command"}}, command("!dance now"), true},
      {"command prefix", {{"messagePattern", "!d"}, {"matchType", "command"}}, command("!dance"), true},
      {"command bang alone", {{"messagePattern", "!"}, {"matchType", "command"}}, command("!anything"), true},
      {"command ignores case", {{"messagePattern", "!DANCE"}, {"matchType", "command"}}, command("!Dance"), true},
      {"command other word", {{"messagePattern", "!dance"}, {"matchType", "command"}}, command("!sing"), false},
      // regex
      {"regex", {{"messagePattern", "^gg\\b"}, {"matchType", "regex"}}, text("gg wp"), true},
      {"regex unanchored", {{"messagePattern", "w+p"}, {"matchType", "regex"}}, text("gg wwp"), true},
      {"regex ignores case by option", {{"messagePattern", "^GG"}, {"matchType", "regex"}}, text("gg wp"), true},
      {"regex case-sensitive", {{"messagePattern", "^GG"}, {"matchType", "regex"}, {"caseSensitive", true}}, text("gg"), false},
      {"regex \\D keeps its meaning without case", {{"messagePattern", "^\\D+$"}, {"matchType", "regex"}}, text("abc"), true},
      {"regex \\D does not match digits", {{"messagePattern", "^\\D+$"}, {"matchType", "regex"}}, text("123"), false},
      {"regex \\S keeps its meaning", {{"messagePattern", "^\\S+$"}, {"matchType", "regex"}}, text("a b"), false},
      {"invalid regex matches nothing", {{"messagePattern", "[unclosed"}, {"matchType", "regex"}}, text("[unclosed"), false},
      // no pattern
      {"no pattern matches all", Json::object(), text("anything"), true},
      {"empty pattern matches all", {{"messagePattern", ""}, {"matchType", "exact"}}, text("anything"), true},
      {"pattern of another type is none", {{"messagePattern", 5}, {"matchType", "exact"}}, text("x"), true},
      // roles
      {"vip rejects non-vip", {{"userRole", "vip"}}, text("hi"), false},
      {"vip accepts vip", {{"userRole", "vip"}}, Msg{.text = "hi", .vip = true}, true},
      {"vip role is checked before pattern", {{"userRole", "vip"}, {"messagePattern", "zzz"}}, Msg{.text = "hi", .vip = true}, false},
      {"moderator", {{"userRole", "moderator"}}, Msg{.text = "hi", .moderator = true}, true},
      {"subscriber", {{"userRole", "subscriber"}}, Msg{.text = "hi", .vip = true}, false},
      {"broadcaster", {{"userRole", "broadcaster"}}, Msg{.text = "hi", .broadcaster = true}, true},
      {"artist", {{"userRole", "artist"}}, Msg{.text = "hi", .artist = true}, true},
      {"role in another case works as all", {{"userRole", "Vip"}}, text("hi"), true},
      {"usernames any case", {{"userRole", "usernames"}, {"userNames", "Bob ,  ALICE"}}, from("alice"), true},
      {"usernames second name", {{"userRole", "usernames"}, {"userNames", "Bob ,  ALICE"}}, from("BOB"), true},
      {"usernames rejects others", {{"userRole", "usernames"}, {"userNames", "Bob ,  ALICE"}}, from("carol"), false},
      {"usernames trims unicode space", {{"userRole", "usernames"}, {"userNames", "\u3000Bob\u00a0"}}, from("bob"), true},
      {"usernames non-ASCII case", {{"userRole", "usernames"}, {"userNames", "ÉLODIE"}}, from("élodie"), true},
      {"usernames missing admits all", {{"userRole", "usernames"}}, from("carol"), true},
      {"usernames only blanks admits none", {{"userRole", "usernames"}, {"userNames", " , ,"}}, from("carol"), false},
      {"userids exact", {{"userRole", "userids"}, {"userIds", "123, 456"}}, from("x", "456"), true},
      {"userids whole id", {{"userRole", "userids"}, {"userIds", "123, 456"}}, from("x", "4567"), false},
      {"userids only blanks admits none", {{"userRole", "userids"}, {"userIds", " , "}}, from("x", "1"), false},
      {"userids empty admits all", {{"userRole", "userids"}, {"userIds", ""}}, from("x", "1"), true},
      {"specific without list admits none", {{"userRole", "specific"}}, from("alice"), false},
      {"specific list ignores ASCII case", {{"userRole", "specific"}, {"specificUsers", {"Bob", "ALICE"}}}, from("alice"), true},
      {"specific list rejects others", {{"userRole", "specific"}, {"specificUsers", {"Bob"}}}, from("alice"), false},
      {"specific as comma text", {{"userRole", "specific"}, {"specificUsers", "bob, Alice"}}, from("alice"), true},
      {"specific empty list admits none", {{"userRole", "specific"}, {"specificUsers", Json::array()}}, from("alice"), false},
      // cheers and replies
      {"includeCheers true rejects no bits", {{"includeCheers", true}}, text("hi"), false},
      {"includeCheers true accepts bits", {{"includeCheers", true}}, Msg{.text = "hi", .bits = 100}, true},
      {"includeCheers false rejects bits", {{"includeCheers", false}}, Msg{.text = "hi", .bits = 100}, false},
      {"includeCheers false accepts no bits", {{"includeCheers", false}}, text("hi"), true},
      {"includeCheers missing accepts bits", Json::object(), Msg{.text = "hi", .bits = 100}, true},
      {"includeReplies true rejects non-reply", {{"includeReplies", true}}, text("hi"), false},
      {"includeReplies true accepts reply", {{"includeReplies", true}}, Msg{.text = "hi", .reply = true}, true},
      {"includeReplies false rejects reply", {{"includeReplies", false}}, Msg{.text = "hi", .reply = true}, false},
      {"includeReplies of another type is none", {{"includeReplies", "yes"}}, Msg{.text = "hi", .reply = true}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(matches(c.data, c.message), c.expected) << c.what;
}

// Three matches against an unclosed group all fail, yet the warning appears only once.
TEST(TwitchChatMatching, InvalidPatternIsLoggedOnceAndNeverMatches) {
  kelvane::testing::LogCapture logs;
  const Json data = {{"messagePattern", "(never closed"}, {"matchType", "regex"}};
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(matches(data, text("(never closed")));
  int lines = 0;
  for (const auto& l : logs.out())
    if (l.find("Invalid regex pattern '(never closed'") != std::string::npos) ++lines;
  EXPECT_EQ(lines, 1);
}

// Array or null data gives default settings, with no pattern and no filters, so any text matches.
TEST(TwitchChatMatching, DataThatIsNoObjectGivesDefaults) {
  EXPECT_TRUE(matches(Json::array({1, 2}), text("anything")));
  EXPECT_TRUE(matches(nullptr, text("anything")));
}
