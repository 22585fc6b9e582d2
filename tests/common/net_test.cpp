#include "common/net.h"

#include <gtest/gtest.h>

#include <future>
#include <tuple>
#include <vector>

#include "support/eventually.h"
#include "support/log_capture.h"

namespace kelvane {
namespace {

using tcp = net::asio::ip::tcp;

TEST(AcceptPause, GrowsFromTenMillisecondsToOneSecond) {
  std::vector<std::pair<int, long>> cases = {{1, 10}, {2, 20}, {3, 40}, {7, 640}, {8, 1000}, {9, 1000}, {1000, 1000}};
  for (auto [failures, ms] : cases) EXPECT_EQ(net::accept_pause(failures).count(), ms) << failures;
}

// A listening acceptor whose first accepts fail as they do when no file descriptor is left.
struct OutOfDescriptors {
  explicit OutOfDescriptors(int failures)
      : failures_left(failures),
        real(net::asio::make_strand(rt::Runtime::get().io()), tcp::endpoint(net::asio::ip::address_v4::loopback(), 0)) {}

  template <class Executor, class Token>
  rt::Task<std::tuple<boost::system::error_code, tcp::socket>> async_accept(Executor ex, Token token) {
    if (failures_left > 0) {
      --failures_left;
      co_return std::tuple{make_error_code(boost::system::errc::too_many_files_open), tcp::socket(ex)};
    }
    co_return co_await real.async_accept(ex, token);
  }

  int failures_left;
  tcp::acceptor real;
};

// Each failure in a row pauses the loop longer instead of spinning; the next good accept is served.
TEST(AcceptLoop, FailedAcceptsBackOffAndThenAccept) {
  testing::LogCapture logs;
  OutOfDescriptors acceptor(3);
  tcp::socket client(rt::Runtime::get().io());
  client.connect(acceptor.real.local_endpoint());
  std::atomic<bool> stopped{false};
  std::atomic<int> accepted{0};
  std::promise<void> ended;
  rt::spawn_on(acceptor.real.get_executor(), [](OutOfDescriptors& a, std::atomic<bool>& stop, std::atomic<int>& n,
                                                std::promise<void>& done) -> rt::Task<void> {
    co_await net::accept_loop(a, stop, "Test", [&n](tcp::socket) { ++n; });
    done.set_value();
  }(acceptor, stopped, accepted, ended));

  ASSERT_TRUE(testing::eventually([&] { return accepted.load() == 1; }));
  std::vector<std::string> failures;
  for (const auto& line : logs.err())
    if (line.starts_with("[Test] Accept failed: ")) failures.push_back(line);
  EXPECT_EQ(failures, (std::vector<std::string>{"[Test] Accept failed: Too many open files; retrying in 10 ms",
                                                "[Test] Accept failed: Too many open files; retrying in 20 ms",
                                                "[Test] Accept failed: Too many open files; retrying in 40 ms"}));

  // Closing the acceptor ends the loop. The loop may see the flag and end before the close has run,
  // so the acceptor outlives both.
  stopped = true;
  std::promise<void> closed;
  net::asio::post(acceptor.real.get_executor(), [&] {
    acceptor.real.close();
    closed.set_value();
  });
  EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  closed.get_future().wait();
}

}  // namespace
}  // namespace kelvane
