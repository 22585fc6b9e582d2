#include <gtest/gtest.h>

#include "shell_net/http_get.h"
#include "shell_net/shell_net.h"
#include "support/eventually.h"
#include "support/fake_app.h"

namespace kelvane::shell_net {
namespace {

TEST(OAuthDefaultPorts, ListensOnTheFirstFreeCallbackPortOfLoopback) {
  testing::FakeApp app;
  register_commands(app.commands);
  auto r = app.invoke("plugin:oauth|start", Json::object());
  if (!r) GTEST_SKIP() << "ports 3000, 8080 and 8000 are all taken here: " << r.error();
  auto port = r->get<std::uint16_t>();
  EXPECT_TRUE(port == 3000 || port == 8080 || port == 8000) << port;
  auto page = testing::http_get(port, "/?code=c&state=s");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  ASSERT_TRUE(testing::eventually([&] { return app.emitted("oauth://url").size() == 1; }));
  EXPECT_EQ(app.emitted("oauth://url")[0].payload, Json(fmt::format("http://localhost:{}/?code=c&state=s", port)));
}

}  // namespace
}  // namespace kelvane::shell_net
