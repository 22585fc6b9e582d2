#include "common/net.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <future>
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

// Holds every free descriptor below a lowered limit, so that accept fails with EMFILE.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::dup(0)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorsExhausted() { release(); }
  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

// With no descriptor left, a waiting connection cannot be accepted: the loop pauses longer after each
// failure instead of spinning, and serves the connection once descriptors are free again.
TEST(AcceptLoop, OutOfDescriptorsBacksOffAndThenAccepts) {
  testing::LogCapture logs;
  auto& io = rt::Runtime::get().io();
  tcp::acceptor acceptor(net::asio::make_strand(io), tcp::endpoint(net::asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.open(tcp::v4());
  std::atomic<bool> stopped{false};
  std::atomic<int> accepted{0};
  std::promise<void> ended;

  DescriptorsExhausted exhausted;
  client.connect(acceptor.local_endpoint());
  // The third failure frees the descriptors, so the retry after it succeeds.
  logs.on_line([&](std::string_view line) {
    if (line.find("retrying in 40 ms") != std::string_view::npos) exhausted.release();
  });
  rt::spawn_on(acceptor.get_executor(), [](tcp::acceptor& a, std::atomic<bool>& stop, std::atomic<int>& n,
                                           std::promise<void>& done) -> rt::Task<void> {
    co_await net::accept_loop(a, stop, "Test", [&n](tcp::socket) { ++n; });
    done.set_value();
  }(acceptor, stopped, accepted, ended));

  ASSERT_TRUE(testing::eventually([&] { return accepted.load() == 1; }));
  logs.on_line({});
  std::vector<std::string> failures;
  for (const auto& line : logs.err())
    if (line.starts_with("[Test] Accept failed: ")) failures.push_back(line);
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[0], "[Test] Accept failed: Too many open files; retrying in 10 ms");
  EXPECT_EQ(failures[1], "[Test] Accept failed: Too many open files; retrying in 20 ms");
  EXPECT_EQ(failures[2], "[Test] Accept failed: Too many open files; retrying in 40 ms");

  stopped = true;
  net::asio::post(acceptor.get_executor(), [&] { acceptor.close(); });
  auto done = ended.get_future();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace kelvane
