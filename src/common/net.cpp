// Name look-ups. Apart from the header: an inline coroutine is generated in every file that includes
// it, used or not.
#include "common/net.h"

namespace kelvane::net {
namespace {

rt::Task<void> look_up(std::string host, std::string service, rt::Sender<Resolved> answer) {
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [ec, found] = co_await resolver.async_resolve(host, service, kTuple);
  (void)answer.send(Resolved(ec, std::move(found)));
}

}  // namespace

rt::Task<Resolved> resolve(std::string host, std::uint16_t port) {
  using tcp = asio::ip::tcp;
  std::string service = std::to_string(port);
  boost::system::error_code literal;
  auto ip = asio::ip::make_address(host, literal);
  if (!literal)
    co_return Resolved(boost::system::error_code(),
                       tcp::resolver::results_type::create(tcp::endpoint(ip, port), host, service));
  auto [tx, rx] = rt::channel<Resolved>();
  auto ex = co_await asio::this_coro::executor;
  rt::spawn_on(ex, look_up(std::move(host), std::move(service), std::move(tx)));
  auto found = co_await rx.recv();
  if (!found) co_return Resolved(asio::error::operation_aborted, {});
  co_return std::move(*found);
}

}  // namespace kelvane::net
