// The default callback ports are fixed numbers. CTest runs this suite in a network namespace of its
// own (tests/support/own_network.sh), so the ports are free unless a case holds them itself.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include "shell_net/http_get.h"
#include "shell_net/shell_net.h"
#include "support/eventually.h"
#include "support/fake_app.h"

namespace kelvane::shell_net {
namespace {

namespace asio = boost::asio;

// Listens on a loopback port, as another program's listener would.
struct HeldPort {
  explicit HeldPort(std::uint16_t port) : acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), port}) {}
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor;
};

TEST(OAuthDefaultPorts, ListensOnTheFirstFreeCallbackPortOfLoopback) {
  struct Case {
    std::vector<std::uint16_t> held;
    std::uint16_t chosen;  // 0: none is free
  } cases[] = {
      {{}, 3000}, {{3000}, 8080}, {{8080}, 3000}, {{3000, 8080}, 8000}, {{3000, 8000}, 8080}, {{3000, 8080, 8000}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.held));
    std::vector<std::unique_ptr<HeldPort>> held;
    for (auto port : c.held) held.push_back(std::make_unique<HeldPort>(port));
    testing::FakeApp app;
    register_commands(app.commands);
    auto r = app.invoke("plugin:oauth|start", Json::object());
    if (c.chosen == 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Address already in use");
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    auto port = r->get<std::uint16_t>();
    EXPECT_EQ(port, c.chosen);
    auto page = testing::http_get(port, "/?code=c&state=s");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    ASSERT_TRUE(testing::eventually([&] { return app.emitted("oauth://url").size() == 1; }));
    EXPECT_EQ(app.emitted("oauth://url")[0].payload, Json(fmt::format("http://localhost:{}/?code=c&state=s", port)));
    // After its redirect the listener lets go of the port, so the next case finds it free again.
    ASSERT_TRUE(testing::eventually([&] { return !testing::http_get(port, "/"); }));
  }
}

}  // namespace
}  // namespace kelvane::shell_net
