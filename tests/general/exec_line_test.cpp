// A desktop entry's Exec line as the argument vector of one launch: entries written to the rules get
// their values as they stand, and a value in a word that quotes reaches a shell as data.
#include "platform/opener/exec_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kelvane::platform::exec_arguments;
using kelvane::platform::FieldValues;
using Words = std::vector<std::string>;

// Every character a shell makes something of.
const std::string kAddress = R"x(https://e.com/a'b"$(touch p)`x`\;|&*)x";
const FieldValues kWeb{kAddress, "", "Recorder", "rec-icon"};
const FieldValues kFile{"file:///tmp/a%20b.txt", "/tmp/a b'$(x).txt", "Recorder", std::nullopt};

TEST(ExecLine, FieldCodesBecomeArgumentsAndQuotedOnesStayData) {
  struct Case {
    const char* exec;
    const FieldValues& values;
    Words argv;
  } cases[] = {
      // Written to the rules: each value is one argument as it stands.
      {"h %u", kWeb, {"h", kAddress}},
      {"h --url=%u %U", kWeb, {"h", "--url=" + kAddress, kAddress}},
      {"h %f %F", kFile, {"h", "/tmp/a b'$(x).txt", "/tmp/a b'$(x).txt"}},
      {"h %f", kWeb, {"h", kAddress}},
      {R"("/opt/My App/h" --say "a \"b\" \$c \\ d \`e\`" %u)", kWeb,
       {"/opt/My App/h", "--say", R"(a "b" $c \ d `e`)", kAddress}},
      {"h %c %i %k %% 100%%x %d%n %u", kWeb, {"h", "Recorder", "--icon", "rec-icon", "%", "100%x", kAddress}},
      {"h %i %u", kFile, {"h", "file:///tmp/a%20b.txt"}},
      {"h '' \"\" %u # %u", kWeb, {"h", "", "", kAddress}},
      {R"(h a#b \#c 50% "%k")", kWeb, {"h", "a#b", "#c", "50%"}},
      {R"(/bin/sh -c 'h "$1"' sh %u)", kWeb, {"/bin/sh", "-c", R"(h "$1")", "sh", kAddress}},
      // A value in a word that quotes, quoted for the shell where it stands in that word.
      {R"(/bin/sh -c "h %u")", kWeb, {"/bin/sh", "-c", R"x(h 'https://e.com/a'\''b"$(touch p)`x`\;|&*')x"}},
      {R"(/bin/sh -c 'h %u')", kWeb, {"/bin/sh", "-c", R"x(h 'https://e.com/a'\''b"$(touch p)`x`\;|&*')x"}},
      {R"(/bin/sh -c "h "%u)", kWeb, {"/bin/sh", "-c", R"x(h 'https://e.com/a'\''b"$(touch p)`x`\;|&*')x"}},
      {R"(h "%u")", kWeb, {"h", R"x('https://e.com/a'\''b"$(touch p)`x`\;|&*')x"}},
      {R"(/bin/sh -c 'h "%u"')", kWeb, {"/bin/sh", "-c", R"x(h "https://e.com/a'b\"\$(touch p)\`x\`\\;|&*")x"}},
      {R"(/bin/sh -c "h '%u' %%")", kWeb, {"/bin/sh", "-c", R"x(h 'https://e.com/a'\''b"$(touch p)`x`\;|&*' %)x"}},
      {R"(/bin/sh -c "h \"%f\" --name=%c")", kFile, {"/bin/sh", "-c", R"x(h "/tmp/a b'\$(x).txt" --name='Recorder')x"}},
  };
  for (const auto& c : cases) {
    auto argv = exec_arguments(c.exec, c.values);
    ASSERT_TRUE(argv) << c.exec << ": " << argv.error();
    EXPECT_EQ(*argv, c.argv) << c.exec;
  }
}

TEST(ExecLine, CommandsThatCannotCarryAValueSafelyAreRefused) {
  const std::string refused = "refused the command of Recorder: ";
  const std::string runs = " stands where a shell could run what is put in for it";
  struct Case {
    const char* exec;
    std::string error;
  } cases[] = {
      // Where a shell would run what a value holds whatever its quoting.
      {R"x(/bin/sh -c "h \$(echo %u)")x", refused + "%u" + runs},
      {"/bin/sh -c 'h `echo %u`'", refused + "%u" + runs},
      {"/bin/sh -c 'h \"${x:-%u}\"'", refused + "%u" + runs},
      {"/bin/sh -c 'h $%u'", refused + "%u" + runs},
      {R"(/bin/sh -c 'h \%f')", refused + "%f" + runs},
      {R"(/bin/sh -c "h; # %U")", refused + "%U" + runs},
  };
  for (const auto& c : cases) {
    auto argv = exec_arguments(c.exec, kWeb);
    ASSERT_FALSE(argv) << c.exec;
    EXPECT_EQ(argv.error(), c.error) << c.exec;
  }
  // GLib's own words follow.
  auto unreadable = exec_arguments(R"(h "%u)", kWeb);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("unreadable command of Recorder: ")) << unreadable.error();
}

}  // namespace
