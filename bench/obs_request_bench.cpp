// OBS request round trips against the real OBS Studio under its own Xvfb (as the OBS integration
// tests start it): GetVersion through our client, and the same requests from a bare, synchronous Beast
// WebSocket client on a connection of its own. The two take turns, a round of requests each, so that
// a change in the machine's load falls on both alike. Median and 99th percentile of each, in
// microseconds, as counters.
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
constexpr int kRounds = 10;
constexpr int kPerRound = 200;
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
rt::Task<Result<std::vector<double>>> ours(std::shared_ptr<obs::Connection> connection, int count) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    auto answer = co_await connection->request("GetVersion");
    auto took = Clock::now() - start;
    if (!answer) co_return fail(answer.error());
    samples.push_back(micros(took));
  }
  co_return samples;
}

// The bare client: identify, then write each request and read until its response. It sends what ours
// sends, the empty request data included.
class Bare {
 public:
  Result<void> open(std::uint16_t port) {
    asio::ip::tcp::resolver resolver(io_);
    asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)), ec_);
    if (ec_) return fail(ec_.message());
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::sec_websocket_protocol, "obswebsocket.json");
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/", ec_);
    if (ec_) return fail(ec_.message());
    ws_.text(true);
    Json hello = next();
    if (!obs::is_op(hello, obs::OpCode::Hello)) return fail("no Hello");
    Json identify = {{"op", obs::OpCode::Identify}, {"d", {{"rpcVersion", obs::kRpcVersion}}}};
    const Json& auth = hello["d"]["authentication"];
    identify["d"]["authentication"] =
        obs::auth_string(kPassword, auth["salt"].get<std::string>(), auth["challenge"].get<std::string>());
    ws_.write(asio::buffer(identify.dump()), ec_);
    if (ec_ || !obs::is_op(next(), obs::OpCode::Identified)) return fail("not identified");
    return {};
  }

  Result<std::vector<double>> run(int count) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
      std::string id = std::to_string(++next_id_);
      Json request = {{"op", obs::OpCode::Request},
                      {"d", {{"requestType", "GetVersion"}, {"requestId", id}, {"requestData", Json::object()}}}};
      auto start = Clock::now();
      ws_.write(asio::buffer(request.dump()), ec_);
      if (ec_) return fail(ec_.message());
      Json answer;
      do answer = next();
      while (!ec_ && !(obs::is_op(answer, obs::OpCode::RequestResponse) && answer["d"]["requestId"] == id));
      auto took = Clock::now() - start;
      if (ec_) return fail(ec_.message());
      samples.push_back(micros(took));
    }
    return samples;
  }

  void close() { ws_.close(websocket::close_code::normal, ec_); }

 private:
  Json next() {
    buffer_.clear();
    ws_.read(buffer_, ec_);
    if (ec_) return Json();
    return Json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
  }

  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_{io_};
  beast::flat_buffer buffer_;
  beast::error_code ec_;
  int next_id_ = 0;
};

void BM_ObsGetVersionRoundTrip(benchmark::State& state) {
  std::string why_not;
  auto studio = kelvane::testing::ObsStudio::start(kPassword, why_not);
  if (!studio) return state.SkipWithError(why_not.c_str());
  for (auto _ : state) {
    auto connection = rt::block_on(obs::Connection::open("127.0.0.1", studio->port(), kPassword));
    if (!connection) return state.SkipWithError(connection.error().c_str());
    Bare bare;
    if (auto opened = bare.open(studio->port()); !opened) return state.SkipWithError(opened.error().c_str());
    std::vector<double> ours_samples, bare_samples;
    for (int round = -1; round < kRounds; ++round) {  // round -1 warms both up
      const int count = round < 0 ? kWarmUp : kPerRound;
      auto o = rt::block_on(ours(*connection, count));
      if (!o) return state.SkipWithError(o.error().c_str());
      auto b = bare.run(count);
      if (!b) return state.SkipWithError(b.error().c_str());
      if (round < 0) continue;
      ours_samples.insert(ours_samples.end(), o->begin(), o->end());
      bare_samples.insert(bare_samples.end(), b->begin(), b->end());
    }
    (*connection)->close();
    bare.close();
    auto o = spread(ours_samples), b = spread(bare_samples);
    state.counters["ours_median_us"] = o.median;
    state.counters["ours_p99_us"] = o.p99;
    state.counters["bare_median_us"] = b.median;
    state.counters["bare_p99_us"] = b.p99;
    state.counters["median_ratio"] = o.median / b.median;
    state.counters["requests"] = kRounds * kPerRound;
  }
}
BENCHMARK(BM_ObsGetVersionRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
