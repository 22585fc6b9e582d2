// The window door's reading of a page's script message: JavaScriptCore alone, no display needed.
#include "shell/script_message.h"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

// Strings must come back whole: text after an embedded NUL is kept, the empty string gives an
// empty value, and a non-string result such as a number or an object gives nullopt rather than its
// printed form.
TEST(ScriptMessage, CarriesThePagesStringWholeNulsIncluded) {
  using namespace std::string_literals;
  g_autoptr(JSCContext) context = jsc_context_new();
  struct Case {
    const char* script;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {R"('{"id":1,"cmd":"get_platform"}\u0000junk')", "{\"id\":1,\"cmd\":\"get_platform\"}\0junk"s},
      {R"('{}\u0000{"a":1}')", "{}\0{\"a\":1}"s},
      {R"('h\u00e9 \ud83d\ude00')", "h\xc3\xa9 \xf0\x9f\x98\x80"s},
      {"''", ""s},
      {"5", std::nullopt},
      {"({id: 1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    g_autoptr(JSCValue) value = jsc_context_evaluate(context, c.script, -1);
    EXPECT_EQ(script_message_text(value), c.text);
  }
}

}  // namespace
}  // namespace kelvane
