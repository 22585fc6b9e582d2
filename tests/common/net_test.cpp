#include "common/net.h"

#include <gtest/gtest.h>

#include <future>
#include <tuple>
#include <vector>

#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/stalled_lookup.h"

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

rt::Task<int> endpoint_count(std::string host) {
  auto [ec, found] = co_await net::resolve(std::move(host), 80);
  co_return ec ? -1 : static_cast<int>(found.size());
}

struct Bounded {
  std::expected<int, net::Cut> answer;
  bool cut;  // on_cut ran
};

rt::Task<Bounded> bounded_count(std::string host, std::chrono::milliseconds limit, rt::CancellationToken stop) {
  auto cut = std::make_shared<std::atomic<bool>>(false);
  auto on_cut = [cut] { *cut = true; };
  auto step = endpoint_count(std::move(host));
  auto r = co_await net::bounded(std::move(step), limit, on_cut, stop);
  co_return Bounded{r, *cut};
}

// A step that ends in time keeps its answer; one that never ends (a look-up the system's resolver
// never answers) is cut off by the time-out or the stop, whichever comes first, and left behind.
TEST(Bounded, AStepEndsWithItsAnswerOrWhyItWasCut) {
  testing::StalledLookup stalled;
  struct Case {
    const char* name;
    std::string host;
    std::chrono::milliseconds limit;
    bool stopped;
    std::expected<int, net::Cut> answer;
  };
  const Case cases[] = {
      {"an address needs no look-up", "127.0.0.1", std::chrono::minutes(1), false, 1},
      {"a stalled look-up times out", testing::kStalledHost, std::chrono::milliseconds(50), false,
       std::unexpected(net::Cut::TimedOut)},
      {"a stalled look-up is stopped", testing::kStalledHost, std::chrono::minutes(1), true,
       std::unexpected(net::Cut::Cancelled)},
  };
  for (const auto& c : cases) {
    rt::CancellationToken stop;
    if (c.stopped) stop.cancel();
    auto strand = net::asio::make_strand(rt::Runtime::get().io());
    auto r = rt::block_on(rt::run_on(strand, bounded_count(c.host, c.limit, stop)));
    EXPECT_EQ(r.answer, c.answer) << c.name;
    EXPECT_EQ(r.cut, !c.answer.has_value()) << c.name;
  }
  // The first stalled look-up still waits for its answer: nothing waited for it.
  EXPECT_TRUE(testing::eventually([] { return testing::StalledLookup::waiting() == 1; }));
}

}  // namespace
}  // namespace kelvane
