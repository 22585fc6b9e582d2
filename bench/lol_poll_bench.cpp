// The League poller at its in-game rate (one poll each 100 ms) against the fake game client for 30 s
// of wall time. The fake runs in a child process, so the figure is this process's own CPU time (utime
// and stime from /proc) as a percent of one core; the fake's is printed beside it, with the polls
// made and the connections the fake accepted. Printed as counters; nothing is asserted.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench_app.h"
#include "fakes/lol/fake_live_client.h"
#include "mox_parameters/controllers/lol/lol_manager.h"

namespace {

using namespace kelvane;

constexpr std::chrono::seconds kWindow{30};

const std::string kSnapshot = R"({
  "activePlayer":{"summonerName":"me","championName":"Ahri","level":6,"currentGold":800,
    "championStats":{"currentHealth":300,"maxHealth":600,"resourceValue":100,"resourceMax":400},
    "abilities":{"Q":{"abilityLevel":3},"W":{"abilityLevel":1},"E":{"abilityLevel":1},"R":{"abilityLevel":1}}},
  "allPlayers":[{"summonerName":"me","isDead":false,"respawnTimer":0,"scores":{"kills":2,"deaths":0,"assists":1}}],
  "gameData":{"gameMode":"CLASSIC","gameTime":321.5,"mapNumber":11}})";

// utime + stime of `pid` in seconds, from /proc/PID/stat.
double cpu_seconds(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields are counted after its closing parenthesis.
  std::istringstream rest(all.substr(all.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The fake in a child: sends its port, serves until the parent closes `stop`, then sends its counts.
[[noreturn]] void serve_fake(int stop, int report) {
  {
    testing::FakeLiveClient fake;
    fake.reply_with({.body = kSnapshot});
    std::uint16_t port = fake.port();
    (void)!write(report, &port, sizeof port);
    char c;
    while (read(stop, &c, 1) > 0) {
    }
    std::size_t counts[2] = {fake.requests(), fake.connections()};
    (void)!write(report, counts, sizeof counts);
  }
  _exit(0);
}

void BM_LoLPollingInGame(benchmark::State& state) {
  int stop[2], report[2];
  if (pipe(stop) != 0 || pipe(report) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  pid_t child = fork();
  if (child == 0) {
    close(stop[1]);
    close(report[0]);
    serve_fake(stop[0], report[1]);
  }
  close(stop[0]);
  close(report[1]);
  std::uint16_t port = 0;
  if (read(report[0], &port, sizeof port) != sizeof port) {
    state.SkipWithError("the fake did not start");
    return;
  }
  bench::SerialisingApp app("lol-data");
  auto manager = lol::LoLManager::create(app, {"127.0.0.1", port});
  if (!manager) {
    state.SkipWithError(manager.error().c_str());
    return;
  }
  for (auto _ : state) {
    rt::block_on((*manager)->start_monitoring());
    // Measured from the first snapshot on, when polling is fast.
    while (app.matching == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string self = std::to_string(getpid()), fake = std::to_string(child);
    double cpu0 = cpu_seconds(self), fake0 = cpu_seconds(fake);
    std::size_t polls0 = app.matching;
    std::this_thread::sleep_for(kWindow);
    double cpu = cpu_seconds(self) - cpu0, fake_cpu = cpu_seconds(fake) - fake0;
    std::size_t polls = app.matching - polls0;
    rt::block_on((*manager)->stop_monitoring());
    const double window = static_cast<double>(kWindow.count());
    state.counters["cpu_percent_of_one_core"] = cpu / window * 100.0;
    state.counters["fake_cpu_percent"] = fake_cpu / window * 100.0;
    state.counters["polls_per_s"] = static_cast<double>(polls) / window;
  }
  close(stop[1]);
  std::size_t counts[2] = {0, 0};
  if (read(report[0], counts, sizeof counts) == sizeof counts) {
    state.counters["fake_requests"] = static_cast<double>(counts[0]);
    state.counters["fake_connections"] = static_cast<double>(counts[1]);
  }
  close(report[0]);
  waitpid(child, nullptr, 0);
}

}  // namespace

BENCHMARK(BM_LoLPollingInGame)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
