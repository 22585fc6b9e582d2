// Round trip of one inline command (get_platform) through the loopback bridge: a Beast WebSocket
// client on 127.0.0.1, one call after another. Median and 99th percentile printed as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>

#include "commands/general.h"
#include "shell/bridge.h"
#include "shell/loopback.h"

namespace {

using namespace kelvane;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

void BM_LoopbackRoundTrip(benchmark::State& state) {
  const std::size_t calls = 10'000;
  StateRegistry registry;
  CommandTable table;
  table.add_inline("get_platform", general::get_platform);
  Bridge bridge(registry, table);
  AssetTable assets;
  auto server = LoopbackServer::start(bridge, assets);
  if (!server) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  std::vector<double> micros;
  micros.reserve(calls);
  for (auto _ : state) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), (*server)->port()));
    socket.set_option(tcp::no_delay(true));
    websocket::stream<tcp::socket> ws(std::move(socket));
    auto origin = (*server)->origin();
    ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    ws.handshake(fmt::format("127.0.0.1:{}", (*server)->port()), "/bridge?token=" + (*server)->token());
    ws.text(true);
    beast::flat_buffer buf;
    for (std::size_t i = 0; i < calls; ++i) {
      auto message = fmt::format(R"({{"id":{},"cmd":"get_platform","args":{{}}}})", i + 1);
      auto t0 = std::chrono::steady_clock::now();
      ws.write(asio::buffer(message));
      buf.clear();
      ws.read(buf);
      auto t1 = std::chrono::steady_clock::now();
      micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    if (beast::buffers_to_string(buf.data()).find("\"linux\"") == std::string::npos)
      state.SkipWithError("unexpected reply");
    ws.close(websocket::close_code::normal);
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["calls"] = static_cast<double>(micros.size());
  (*server)->stop();
}
BENCHMARK(BM_LoopbackRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
