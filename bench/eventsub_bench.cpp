// The EventSub session against the fake service on loopback, over TLS: chat notifications per second
// from the fake through our session to the graph relay event, and the latency each one adds (sent by
// the fake to relayed by us), one message in flight at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/runtime.h"
#include "fakes/twitch/eventsub/fake_eventsub_service.h"
#include "support/eventually.h"
#include "twitch/eventsub/manager.h"
#include "twitch/eventsub_fixtures.h"

using namespace kelvane;
using Clock = std::chrono::steady_clock;

namespace {

// Stamps the moment each chat message's relay event leaves the session.
class RelayClock : public Emitter {
 public:
  explicit RelayClock(std::size_t n) : arrived_(n) {}
  Result<void> emit_json(std::string_view event, const OJson& payload) override {
    if (event != "trigger_twitch_chat_graph") return {};
    auto id = payload["messageId"].get<std::string>();
    auto i = std::stoul(id.substr(2));
    arrived_[i] = Clock::now();
    ++count_;
    return {};
  }
  std::size_t count() const { return count_; }
  Clock::time_point at(std::size_t i) const { return arrived_[i]; }

 private:
  std::vector<Clock::time_point> arrived_;
  std::atomic<std::size_t> count_{0};
};

std::vector<std::string> chat_frames(std::size_t n) {
  auto frame = Json::parse(twitch::fixtures::notification("channel.chat.message", "1", twitch::fixtures::kChat));
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    frame["metadata"]["message_id"] = "n-" + std::to_string(i);
    frame["payload"]["event"]["message_id"] = "m-" + std::to_string(i);
    out.push_back(frame.dump());
  }
  return out;
}

struct Session {
  testing::FakeEventSubService fake;
  std::shared_ptr<twitch::TwitchEventSubManager> manager;

  explicit Session(Emitter& emitter) {
    twitch::EventSubOptions o;
    o.endpoints = {fake.url(), "127.0.0.1", fake.port(), fake.ca_pem()};
    manager = twitch::TwitchEventSubManager::create(&emitter, "client-1", o);
    manager->set_credentials("token-1", "user-1");
    (void)manager->start();
  }
  bool ready() {
    return testing::eventually([&] { return manager->subscription_ids().size() == 10; }, std::chrono::seconds(10));
  }
  ~Session() { rt::block_on(manager->stop()); }
};

// Runs `measure` on a subscribed session whose relay events are timed; lines are dropped meanwhile.
template <class Measure>
void on_session(benchmark::State& state, std::size_t n, Measure measure) {
  log::set_sink([](log::Stream, std::string_view) {});
  for (auto _ : state) {
    RelayClock relay(n);
    Session s(relay);
    if (!s.ready()) {
      state.SkipWithError("the session did not subscribe");
      break;
    }
    measure(s, relay);
  }
  log::set_sink(nullptr);
}

void BM_ChatNotificationsPerSecond(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto frames = chat_frames(n);
  on_session(state, n, [&](Session& s, RelayClock& relay) {
    auto start = Clock::now();
    for (auto& f : frames) s.fake.send(1, f);
    if (!testing::eventually([&] { return relay.count() == n; }, std::chrono::seconds(120), std::chrono::milliseconds(1)))
      return state.SkipWithError("not every notification was relayed");
    double seconds = std::chrono::duration<double>(relay.at(n - 1) - start).count();
    state.counters["notifications_per_s"] = n / seconds;
  });
}
BENCHMARK(BM_ChatNotificationsPerSecond)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChatAddedLatency(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto frames = chat_frames(n);
  on_session(state, n, [&](Session& s, RelayClock& relay) {
    std::vector<double> micros;
    micros.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto sent = Clock::now();
      s.fake.send(1, frames[i]);
      while (relay.count() <= i) std::this_thread::yield();
      micros.push_back(std::chrono::duration<double, std::micro>(relay.at(i) - sent).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[n / 2];
    state.counters["p99_us"] = micros[n * 99 / 100];
  });
}
BENCHMARK(BM_ChatAddedLatency)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
