// OBS request round trips against the real OBS Studio under its own Xvfb (as the OBS integration
// tests start it): GetVersion 1 000 times through our client, and the same requests from a bare,
// synchronous Beast WebSocket client on its own connection in the same run. Median and 99th
// percentile of each, in microseconds, as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "common/runtime.h"
#include "obs/connection.h"
#include "obs/protocol.h"
#include "obs_real/obs_studio.h"

using namespace kelvane;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPassword = "kelvane-bench-pw";
constexpr int kRequests = 1000;
constexpr int kWarmUp = 50;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Spread {
  double median = 0, p99 = 0;
};
Spread spread(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Ours: one task on the runtime sends the requests one after another on the client's connection.
rt::Task<Result<std::vector<double>>> ours(std::uint16_t port) {
  auto connection = co_await obs::Connection::open("127.0.0.1", port, kPassword);
  if (!connection) co_return fail(connection.error());
  std::vector<double> samples;
  for (int i = 0; i < kWarmUp + kRequests; ++i) {
    auto start = Clock::now();
    auto answer = co_await (*connection)->request("GetVersion");
    auto took = Clock::now() - start;
    if (!answer) co_return fail(answer.error());
    if (i >= kWarmUp) samples.push_back(micros(took));
  }
  (*connection)->close();
  co_return samples;
}

// The bare client: identify, then write a request and read until its response.
Result<std::vector<double>> bare(std::uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  websocket::stream<asio::ip::tcp::socket> ws(io);
  beast::error_code ec;
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)), ec);
  if (ec) return fail(ec.message());
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json");
  }));
  ws.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
  if (ec) return fail(ec.message());
  ws.text(true);
  beast::flat_buffer buffer;
  auto next = [&]() -> Json {
    buffer.clear();
    ws.read(buffer, ec);
    if (ec) return Json();
    return Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  };
  Json hello = next();
  if (!obs::is_op(hello, obs::OpCode::Hello)) return fail("no Hello");
  Json identify = {{"op", obs::OpCode::Identify}, {"d", {{"rpcVersion", obs::kRpcVersion}}}};
  const Json& auth = hello["d"]["authentication"];
  identify["d"]["authentication"] =
      obs::auth_string(kPassword, auth["salt"].get<std::string>(), auth["challenge"].get<std::string>());
  ws.write(asio::buffer(identify.dump()), ec);
  if (ec || !obs::is_op(next(), obs::OpCode::Identified)) return fail("not identified");

  std::vector<double> samples;
  for (int i = 0; i < kWarmUp + kRequests; ++i) {
    std::string id = std::to_string(i);
    Json request = {{"op", obs::OpCode::Request}, {"d", {{"requestType", "GetVersion"}, {"requestId", id}}}};
    auto start = Clock::now();
    ws.write(asio::buffer(request.dump()), ec);
    if (ec) return fail(ec.message());
    Json answer;
    do answer = next();
    while (!ec && !(obs::is_op(answer, obs::OpCode::RequestResponse) && answer["d"]["requestId"] == id));
    auto took = Clock::now() - start;
    if (ec) return fail(ec.message());
    if (i >= kWarmUp) samples.push_back(micros(took));
  }
  ws.close(websocket::close_code::normal, ec);
  return samples;
}

void BM_ObsGetVersionRoundTrip(benchmark::State& state) {
  std::string why_not;
  auto studio = kelvane::testing::ObsStudio::start(kPassword, why_not);
  if (!studio) return state.SkipWithError(why_not.c_str());
  for (auto _ : state) {
    auto ours_samples = rt::block_on(ours(studio->port()));
    if (!ours_samples) return state.SkipWithError(ours_samples.error().c_str());
    auto bare_samples = bare(studio->port());
    if (!bare_samples) return state.SkipWithError(bare_samples.error().c_str());
    auto o = spread(*ours_samples), b = spread(*bare_samples);
    state.counters["ours_median_us"] = o.median;
    state.counters["ours_p99_us"] = o.p99;
    state.counters["bare_median_us"] = b.median;
    state.counters["bare_p99_us"] = b.p99;
    state.counters["median_ratio"] = o.median / b.median;
    state.counters["requests"] = kRequests;
  }
}
BENCHMARK(BM_ObsGetVersionRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
