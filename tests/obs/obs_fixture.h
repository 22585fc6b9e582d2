#pragma once
// One fixture for the OBS suites: a fake application with the OBS commands (registered with short
// waits, or a suite's own options), the process-wide client slot emptied before and after, and the
// listener tasks ended before the application goes away.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "common/runtime.h"
#include "fakes/obs/fake_obs_server.h"
#include "obs/client_slot.h"
#include "obs/commands.h"
#include "obs/graph_sink.h"
#include "obs/listener.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

namespace kelvane::obs {

inline const Timeouts kTestWaits{std::chrono::seconds(3), std::chrono::seconds(3)};

class ObsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::block_on(reset_obs_client_for_test());
    register_commands(app.commands, options());
  }
  void TearDown() override {
    rt::block_on(reset_obs_client_for_test());
    EXPECT_TRUE(kelvane::testing::eventually([] { return running_listeners() == 0; }));
  }
  virtual OBSOptions options() { return {.timeouts = kTestWaits}; }

  static Json connect_args(std::uint16_t port, Json password = nullptr) {
    return {{"host", "127.0.0.1"}, {"port", port}, {"password", password}};
  }
  std::vector<Json> statuses() const {
    std::vector<Json> out;
    for (auto& e : app.emitted("obs-status-update")) out.push_back(e.payload);
    return out;
  }
  static Json status(bool connected, bool connecting, Json last_error, Json obs_version = nullptr,
                     Json ws_version = nullptr) {
    return {{"is_connected", connected},
            {"is_connecting", connecting},
            {"last_error", last_error},
            {"obs_version", obs_version},
            {"websocket_version", ws_version}};
  }
  static Json read(const CommandResult& r) { return r ? to_read_form(*r) : Json("error: " + r.error()); }
  // Starts a command as the page would, without waiting for its answer.
  std::future<CommandResult> dispatch(const std::string& name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto answer = promise->get_future();
    EXPECT_TRUE(app.commands.dispatch(app, name, std::move(args),
                                      [promise](CommandResult r) { promise->set_value(std::move(r)); }));
    return answer;
  }

  static std::uint16_t refused_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();  // closed again when `a` goes
  }

  kelvane::testing::LogCapture logs;
  kelvane::testing::FakeApp app;
};

inline const Json kConnected = {{"is_connected", true},
                                {"is_connecting", false},
                                {"last_error", nullptr},
                                {"obs_version", "31.0.2"},
                                {"websocket_version", "Version { major: 5, minor: 5, patch: 6 }"}};

}  // namespace kelvane::obs
