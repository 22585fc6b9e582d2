/*
 * Performs one blocking HTTP/1.1 GET to a loopback port on a private io_context. Any connect,
 * write or read error becomes an empty result, except end_of_stream from the server closing its
 * side, which is still returned as an answer. The Host header carries the port as well.
 */
#include "shell_net/http_get.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kelvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

std::optional<HttpAnswer> http_get(std::uint16_t port, const std::string& target) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  stream.socket().connect({asio::ip::make_address_v4("127.0.0.1"), port}, ec);
  if (ec) return std::nullopt;
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "localhost:" + std::to_string(port));
  http::write(stream, req, ec);
  if (ec) return std::nullopt;
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res, ec);
  if (ec && ec != http::error::end_of_stream) return std::nullopt;
  return HttpAnswer{static_cast<int>(res.result_int()), res.body()};
}

}  // namespace kelvane::testing
