// The bounds on the work one event starts: hops per chain through every path, the rate of its steps over
// all chains (a loop through a real wait runs for ever, work that multiplies is stopped), the page events
// it sends, the launches of nodes with outside effects, and deactivation under a graph that never
// settles by itself.
#include "graph/hotkey_echoes.h"
#include "nodes_fixture.h"
#include "support/fake_clock.h"

using namespace kelvane;
using namespace kelvane::graph;
using namespace kelvane::graph::testing;
using kelvane::testing::eventually;
using kelvane::testing::LogCapture;

namespace {

std::size_t count_lines_with(const LogCapture& logs, std::string_view text) {
  std::size_t n = 0;
  for (const auto& line : logs.out())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

// A straight chain of `length` test nodes "n0".."n{length-1}", with `middle` spliced in after n{length/2-1}.
Json chain_instance(std::size_t length, Json middle) {
  Json nodes = Json::array(), edges = Json::array();
  std::string last;
  auto link = [&](const std::string& id) {
    if (!last.empty()) edges.push_back(edge(last + ">" + id, last, id));
    last = id;
  };
  for (std::size_t i = 0; i < length; ++i) {
    if (i == length / 2) {
      std::string id = middle["id"];
      nodes.push_back(middle);
      link(id);
    }
    std::string id = "n" + std::to_string(i);
    nodes.push_back(node(id, i + 1 == length ? "test-stop" : "test-continue"));
    link(id);
  }
  return instance("i", true, std::move(nodes), std::move(edges));
}

constexpr std::string_view kHopLine = "Hop limit of 256 reached at node";

// Every node leads twice to the other: each hop doubles the chains.
Json doubling_cycle() {
  return instance(
      "i", true, Json::array({node("a", "test-continue"), node("b", "test-continue")}),
      Json::array({edge("ab1", "a", "b"), edge("ab2", "a", "b"), edge("ba1", "b", "a"), edge("ba2", "b", "a")}));
}

// A rule "when hotkey `on` fires, trigger hotkey `then`".
Json hotkey_rule(const std::string& on, const std::string& then) {
  return Json::array({node("on-" + on, "mox-hotkey-trigger", {{"moxHotkeyId", on}}),
                      node("then-" + then, "mox-hotkey-action", {{"actionHotkeyId", then}})});
}

// A small rate, spent quickly even in an unoptimised sanitizer build, and a clock that moves only when
// the test moves it: the budget refills by that clock alone.
class SmallRateTest : public NodesTest {
 protected:
  static constexpr std::uint32_t kBurst = 200;
  static constexpr std::uint32_t kPerSecond = 400;
  void SetUp() override {
    clock.emplace(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1});
    work_rate = {kBurst, kPerSecond, kUntimed};
    NodesTest::SetUp();
  }
  void TearDown() override {
    NodesTest::TearDown();
    clock.reset();
  }
  void advance(std::chrono::nanoseconds d) { clock->clock->advance(d); }
  std::size_t page_events() {
    return app().emitted("graph_edge_triggered").size() + app().emitted("graph_node_triggered").size();
  }

  std::optional<kelvane::testing::FakeClockScope> clock;
};

constexpr std::string_view kStopLine = "[GraphProcessor] Work of one event grew past 200 steps at 400 a second";

// A hub with `leaves` edges out and one edge back from every leaf.
Json star(std::size_t leaves) {
  Json nodes = Json::array({node("hub", "test-continue")}), edges = Json::array();
  for (std::size_t i = 0; i < leaves; ++i) {
    const auto leaf = "leaf" + std::to_string(i);
    nodes.push_back(node(leaf, "test-continue"));
    edges.push_back(edge("out" + std::to_string(i), "hub", leaf));
    edges.push_back(edge("back" + std::to_string(i), leaf, "hub"));
  }
  return instance("i", true, std::move(nodes), std::move(edges));
}

}  // namespace

TEST_F(NodesTest, ACycleThroughTheChannelStopsAtTheHopLimit) {
  struct Case {
    const char* name;
    Json via;  // the node that starts its successor through the event channel
  } cases[] = {
      {"manual trigger", node("via", "manual-trigger")},
      {"delay of 0 ms", node("via", "delay", data(R"({"delayMs": 0})"))},
      {"delay below the floor", node("via", "delay", data(R"({"delayMs": 9})"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    start(Json::array({instance("i", true, Json::array({c.via, node("a", "test-continue")}),
                                Json::array({edge("to-a", "via", "a"), edge("to-via", "a", "via")}))}));
    auto before = rec->count("a");
    ASSERT_TRUE(trigger("i", "via"));
    ASSERT_TRUE(eventually([&] { return logs.contains(kHopLine); }));
    // Runs at hops 0 to 256, every odd one "a"; the chain is one line of runs, so all are done by now.
    EXPECT_EQ(rec->count("a") - before, 128u);
    EXPECT_EQ(count_lines_with(logs, kHopLine), 1u);
    ASSERT_TRUE(call("deactivate_graph"));
  }
}

TEST_F(NodesTest, OnlyADelayThatReallyWaitsStartsAFreshHopCount) {
  struct Case {
    std::uint64_t delay_ms;
    bool reaches_end;
  } cases[] = {{0, false}, {9, false}, {10, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay_ms);
    LogCapture logs;
    // 300 nodes: longer than one chain may be, but each half fits.
    start(Json::array({chain_instance(300, node("wait", "delay", {{"delayMs", c.delay_ms}}))}));
    ASSERT_TRUE(trigger("i", "n0"));
    ASSERT_TRUE(eventually([&] { return rec->count("n299") == 1 || logs.contains(kHopLine); }));
    EXPECT_EQ(rec->count("n299") == 1, c.reaches_end);
    EXPECT_EQ(logs.contains(kHopLine), !c.reaches_end);
    ASSERT_TRUE(call("deactivate_graph"));
  }
}

TEST_F(SmallRateTest, WorkThatMultipliesIsStoppedWithOneLine) {
  LogCapture logs;
  start(Json::array({doubling_cycle()}));
  ASSERT_TRUE(trigger("i", "a"));
  ASSERT_TRUE(eventually([&] { return logs.contains(kStopLine); }));
  rt::block_on(processor()->settle());
  // Every run took a step and so did each edge followed, two for each run that went on.
  const auto runs = rec->runs().size();
  EXPECT_GT(runs, kBurst / 4);
  EXPECT_LE(runs, kBurst / 2 + 1);
  EXPECT_EQ(count_lines_with(logs, kStopLine), 1u);
  EXPECT_FALSE(logs.contains("Hop limit"));
  // The page saw each of the four edges once: repeats within the highlight window show nothing new.
  EXPECT_EQ(app().emitted("graph_edge_triggered").size(), 4u);

  // Stopped for good: time that passes gives it nothing back.
  advance(std::chrono::seconds(10));
  rt::block_on(processor()->settle());
  EXPECT_EQ(rec->runs().size(), runs);

  // A new event has a budget of its own.
  ASSERT_TRUE(trigger("i", "b"));
  ASSERT_TRUE(eventually([&] { return count_lines_with(logs, kStopLine) == 2; }));
  EXPECT_GT(rec->runs().size(), runs + kBurst / 4);
}

TEST_F(SmallRateTest, AStarFloodIsStoppedBeforeItsEdgesReachThePage) {
  LogCapture logs;
  // More edges out of the hub than the burst has steps: each edge is paid before its event goes out.
  start(Json::array({star(1000)}));
  ASSERT_TRUE(trigger("i", "hub"));
  ASSERT_TRUE(eventually([&] { return logs.contains(kStopLine); }));
  rt::block_on(processor()->settle());
  EXPECT_LE(rec->runs().size() + app().emitted("graph_edge_triggered").size(), kBurst);
  EXPECT_LE(page_events(), kBurst);
  EXPECT_EQ(count_lines_with(logs, kStopLine), 1u);

  const auto runs = rec->runs().size();
  ASSERT_TRUE(call("deactivate_graph"));
  EXPECT_EQ(rec->runs().size(), runs);
}

TEST_F(SmallRateTest, AHeartbeatThroughARealWaitRunsForEverWhileALoopThatMultipliesIsStopped) {
  LogCapture logs;
  // A 10 ms heartbeat: four steps a turn (the delay, its trigger, the beat, the edge back), so the burst
  // alone lasts 50 turns. Beside it the same loop with two edges back, which doubles every turn.
  auto loop = [](const std::string& name, std::size_t edges_back) {
    const std::string wait = "wait-" + name, beat = "beat-" + name;
    Json edges = Json::array({edge("e-" + beat, wait, beat)});
    for (std::size_t k = 0; k < edges_back; ++k) edges.push_back(edge("e-" + wait + std::to_string(k), beat, wait));
    return instance(name, true,
                    Json::array({node(wait, "delay", data(R"({"delayMs": 10})")), node(beat, "test-continue")}),
                    std::move(edges));
  };
  start(Json::array({loop("heartbeat", 1), loop("doubling", 2)}));
  ASSERT_TRUE(trigger("heartbeat", "beat-heartbeat"));
  ASSERT_TRUE(trigger("doubling", "beat-doubling"));
  // Many times what the burst alone would allow, with the clock at 10 ms a turn of the heartbeat.
  constexpr std::size_t kTurns = 200;
  for (std::size_t turn = 1; turn <= kTurns; ++turn) {
    ASSERT_TRUE(eventually([&] {
      return rec->count("beat-heartbeat") >= turn || count_lines_with(logs, kStopLine) > 1;
    })) << turn;
    ASSERT_LE(count_lines_with(logs, kStopLine), 1u) << turn;
    advance(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(count_lines_with(logs, kStopLine), 1u) << "the doubling loop is stopped";
  EXPECT_LT(rec->count("beat-doubling"), kBurst / 2);
  EXPECT_FALSE(logs.contains("Hop limit"));
  // The heartbeat's highlights are coalesced: at a turn every 10 ms each element lights once per window.
  std::size_t lit = 0;
  for (const auto& e : app().emitted("graph_node_triggered")) lit += e.payload["instanceId"] == "heartbeat";
  EXPECT_LT(lit, kTurns / 5);

  // The heartbeat at a rate beyond the refill (time stands still) is stopped once its burst is spent.
  ASSERT_TRUE(eventually([&] { return count_lines_with(logs, kStopLine) == 2; }));
  rt::block_on(processor()->settle());
  EXPECT_EQ(count_lines_with(logs, kStopLine), 2u);
}

TEST_F(SmallRateTest, NodesWithOutsideEffectsLaunchAFewTimesASecondEach) {
  struct Case {
    const char* type;
    Json data;
    const char* tag;
  } cases[] = {
      {"open-url-action", {{"url", "https://example.com"}}, "[OpenUrlActionNode]"},
      {"file-open-action", {{"filePath", "/x/y.png"}}, "[FileOpenActionNode]"},
      {"audio-action", {{"audioFilePath", "/s/ding.wav"}}, "[AudioActionNode]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    LogCapture logs;
    Json d = c.data;
    d["label"] = "Fx";
    start(Json::array({instance("i", true, Json::array({node("fx", c.type, d), node("other", c.type, c.data)}))}));
    auto launches = [&] { return opener->calls().size() + sound->playbacks().size(); };
    const auto before = launches();
    const std::string refusal =
        std::string(c.tag) + " Fx launches more than 2 times a second - refusing until it slows down";
    // Fires a node `times` times, one event each, and waits until every one of them has run.
    std::size_t fired = 0;
    auto fire = [&](const char* id, std::size_t times) {
      for (std::size_t k = 0; k < times; ++k) ASSERT_TRUE(trigger("i", id));
      fired += times;
      ASSERT_TRUE(
          eventually([&] { return count_lines_with(logs, std::string("Executing ") + c.type + " node") == fired; }));
    };

    fire("fx", 10);
    ASSERT_TRUE(eventually([&] { return launches() == before + 3; }));
    EXPECT_EQ(count_lines_with(logs, refusal), 1u);
    // Another node has a rate of its own.
    fire("other", 1);
    ASSERT_TRUE(eventually([&] { return launches() == before + 4; }));
    // A second later there are two launches more, and the next refusal is told again.
    advance(std::chrono::seconds(1));
    fire("fx", 5);
    ASSERT_TRUE(eventually([&] { return launches() == before + 6 && count_lines_with(logs, refusal) == 2; }));
    rt::block_on(processor()->settle());
    EXPECT_EQ(launches(), before + 6);
    ASSERT_TRUE(call("deactivate_graph"));
  }
}

TEST_F(NodesTest, ChainsOfOneEventAtTheHopLimitPrintOneLineAndACount) {
  LogCapture logs;
  Json nodes = Json::array({node("s", "test-continue")}), edges = Json::array();
  for (std::string k : {"1", "2", "3"}) {
    nodes.push_back(node("a" + k, "test-continue"));
    nodes.push_back(node("b" + k, "test-continue"));
    edges.push_back(edge("s" + k, "s", "a" + k));
    edges.push_back(edge("ab" + k, "a" + k, "b" + k));
    edges.push_back(edge("ba" + k, "b" + k, "a" + k));
  }
  start(Json::array({instance("i", true, std::move(nodes), std::move(edges))}));
  ASSERT_TRUE(trigger("i", "s"));
  ASSERT_TRUE(eventually([&] { return logs.contains("Hop limit of 256 reached by 2 more chains of the same event"); }));
  EXPECT_EQ(count_lines_with(logs, kHopLine), 1u);
  EXPECT_EQ(rec->runs().size(), 1u + 3u * 256u);
}

TEST_F(NodesTest, DeactivationAnswersUnderARunawayGraphAndNothingRunsAfter) {
  LogCapture logs;
  start(Json::array({doubling_cycle()}));
  auto p = processor();
  ASSERT_TRUE(trigger("i", "a"));
  ASSERT_TRUE(eventually([&] { return rec->runs().size() > 64; }));
  ASSERT_TRUE(call("deactivate_graph"));
  const auto after_deactivation = rec->runs().size();
  // Whatever graph work was still queued has had its turn and started nothing.
  rt::block_on(p->settle());
  EXPECT_EQ(rec->runs().size(), after_deactivation);
  EXPECT_TRUE(eventually([&] { return logs.contains("[GraphProcessor] Graph processor is now inactive"); }));
}

TEST_F(NodesTest, AHotkeyLoopThroughTheAvatarStopsAtTheHopLimit) {
  // The echo window stands still: an echo this test is slow to send still finds its chain.
  kelvane::testing::FakeClockScope clock(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rules;
  } cases[] = {
      {"A triggers A", {{"A", "A"}}},
      {"A triggers B, B triggers A", {{"A", "B"}, {"B", "A"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json nodes = Json::array(), edges = Json::array();
    for (const auto& [on, then] : c.rules) {
      for (auto& n : hotkey_rule(on, then)) nodes.push_back(n);
      edges.push_back(edge(on + ">" + then, "on-" + on, "then-" + then));
    }
    start(Json::array({instance("i", true, std::move(nodes), std::move(edges))}));
    app().clear_emitted();

    // The page and VTube Studio: every hotkey request comes back as a hotkey event.
    std::size_t echoed = 0;
    auto requests = [&] {
      std::vector<std::string> ids;
      for (const auto& e : app().emitted("mox_request"))
        if (e.payload["type"] == "trigger_mox_hotkey") ids.push_back(e.payload["data"]["hotkey_id"]);
      return ids;
    };
    auto echo = [&] {
      auto ids = requests();
      for (; echoed < ids.size(); ++echoed)
        EXPECT_TRUE(call("trigger_mox_hotkey_in_graph", {{"hotkeyId", ids[echoed]}}));
    };
    // The user presses A twice: each press is a chain of its own that ends at the limit.
    for (std::size_t press = 1; press <= 2; ++press) {
      SCOPED_TRACE(press);
      LogCapture logs;
      ASSERT_TRUE(call("trigger_mox_hotkey_in_graph", {{"hotkeyId", "A"}}));
      ASSERT_TRUE(eventually([&] {
        echo();
        return logs.contains(kHopLine);
      }));
      rt::block_on(processor()->settle());
      echo();
      rt::block_on(processor()->settle());
      // Triggers at hops 0, 2, ..., 256 and requests at the odd hops up to 255.
      EXPECT_EQ(requests().size(), press * 128u);
      EXPECT_EQ(count_lines_with(logs, kHopLine), 1u);
      EXPECT_EQ(processor()->hotkey_echoes().pending(), 0u);
    }
    ASSERT_TRUE(call("deactivate_graph"));
  }
}

TEST(WorkBudget, TimeRefillsTheBurstOnlyAfterARealWaitAndAStopIsForGood) {
  kelvane::testing::FakeClockScope clock(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1});
  LogCapture logs;
  auto draws = [](WorkBudget& b) {
    std::size_t n = 0;
    while (n < 100 && b.draw()) ++n;
    return n;
  };
  // Four steps at once, then one every 10 ms.
  WorkBudget waits({4, 100});
  EXPECT_EQ(draws(waits), 4u);
  EXPECT_EQ(count_lines_with(logs, "Work of one event grew past 4 steps at 100 a second - stopping propagation"), 1u);

  WorkBudget loop({4, 100});
  for (std::size_t turn = 0; turn < 10; ++turn) {
    SCOPED_TRACE(turn);
    ASSERT_TRUE(loop.draw());
    ASSERT_TRUE(loop.draw());
    clock.clock->advance(std::chrono::milliseconds(20));
    loop.waited();
  }
  // Work that never waits gets nothing from the time that passes, however much.
  WorkBudget busy({4, 100});
  EXPECT_TRUE(busy.draw());
  clock.clock->advance(std::chrono::hours(1));
  EXPECT_EQ(draws(busy), 3u);
  // A stop is for good.
  clock.clock->advance(std::chrono::hours(1));
  waits.waited();
  EXPECT_FALSE(waits.draw());
  EXPECT_EQ(count_lines_with(logs, "stopping propagation"), 2u);
}

TEST(HotkeyEchoes, AnEchoTakesTheOldestPendingChainOfItsHotkeyWithinTheWindow) {
  kelvane::testing::FakeClockScope clock(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1});
  auto chain = [](std::uint32_t hops) { return Chain{hops}; };
  HotkeyEchoes echoes;

  echoes.remember("A", chain(1));
  echoes.remember("B", chain(2));
  echoes.remember("A", chain(3));
  EXPECT_EQ(echoes.claim("A")->hops, 1u);
  EXPECT_EQ(echoes.claim("A")->hops, 3u);
  EXPECT_FALSE(echoes.claim("A")) << "a press with nothing pending is the user's";
  EXPECT_FALSE(echoes.claim("b")) << "ids are compared exactly";

  auto ticket = echoes.remember("C", chain(4));
  echoes.forget(ticket);
  EXPECT_FALSE(echoes.claim("C")) << "a request that never went out";

  echoes.remember("D", chain(5));
  clock.clock->advance(kEchoWindow);
  EXPECT_EQ(echoes.claim("D")->hops, 5u) << "the window's end is still inside";
  echoes.remember("D", chain(6));
  clock.clock->advance(kEchoWindow + std::chrono::milliseconds(1));
  EXPECT_FALSE(echoes.claim("D")) << "expired";
  EXPECT_EQ(echoes.pending(), 0u) << "B expired as well";

  for (std::uint32_t i = 0; i <= kMaxPendingEchoes; ++i) echoes.remember("E", chain(i));
  EXPECT_EQ(echoes.pending(), kMaxPendingEchoes);
  EXPECT_EQ(echoes.claim("E")->hops, 1u) << "the oldest gave way";
}

namespace {

// A kind that moves the test's clock as it runs, then goes on: its time is the engine's whenever other
// executions of the same event are queued meanwhile, and its own wait otherwise. One that answers later
// first gives the engine back, as a kind waiting for OBS does, and the clock moves in that wait.
class TickKind : public NodeExecutor {
 public:
  TickKind(std::shared_ptr<Recorder> rec, std::shared_ptr<kelvane::testing::FakeClock> clock,
           std::chrono::milliseconds step, bool answers_later = false)
      : rec_(std::move(rec)), clock_(std::move(clock)), step_(step), answers_later_(answers_later) {}
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    rec_->ran(ctx.node.id);
    if (answers_later_) co_await rt::asio::post(co_await rt::asio::this_coro::executor, rt::asio::use_awaitable);
    clock_->advance(step_);
    co_return NodeExecutionResult::Continue();
  }

 private:
  std::shared_ptr<Recorder> rec_;
  std::shared_ptr<kelvane::testing::FakeClock> clock_;
  std::chrono::milliseconds step_;
  bool answers_later_;
};

// Steps to spare, so only the time bound can stop the work; the clock moves only when the test or a
// tick kind moves it.
class BusyTimeTest : public NodesTest {
 protected:
  static constexpr std::chrono::milliseconds kLimit{500};
  void SetUp() override {
    clock.emplace(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1});
    work_rate = {20'000, 400, kLimit};
    auto c = clock->clock;
    more_kinds = [c](NodeRegistry& reg, std::shared_ptr<Recorder> r) {
      reg.register_kind("test-tick", std::make_shared<TickKind>(r, c, std::chrono::milliseconds(50)));
      reg.register_kind("test-slow", std::make_shared<TickKind>(r, c, std::chrono::seconds(2), true));
    };
    NodesTest::SetUp();
  }
  void TearDown() override {
    NodesTest::TearDown();
    clock.reset();
  }
  void advance(std::chrono::nanoseconds d) { clock->clock->advance(d); }
  std::optional<kelvane::testing::FakeClockScope> clock;
};

constexpr std::string_view kBusyLine =
    "[GraphProcessor] Work of one event kept the engine busy for over 500 ms without a real wait - stopping "
    "propagation";
constexpr std::string_view kStepsLine = "[GraphProcessor] Work of one event grew past";

}  // namespace

TEST_F(BusyTimeTest, AFloodThatKeepsTheEngineBusyIsStoppedInTimeWithStepsToSpare) {
  LogCapture logs;
  // Hub and 20 leaves of 50 ms each, every leaf leading back: each round multiplies by 20.
  Json nodes = Json::array({node("hub", "test-continue")}), edges = Json::array();
  for (int i = 0; i < 20; ++i) {
    const auto leaf = "leaf" + std::to_string(i);
    nodes.push_back(node(leaf, "test-tick"));
    edges.push_back(edge("out" + std::to_string(i), "hub", leaf));
    edges.push_back(edge("back" + std::to_string(i), leaf, "hub"));
  }
  start(Json::array({instance("i", true, std::move(nodes), std::move(edges))}));
  ASSERT_TRUE(trigger("i", "hub"));
  ASSERT_TRUE(eventually([&] { return logs.contains(kBusyLine) || logs.contains(kStepsLine); }));
  rt::block_on(processor()->settle());
  EXPECT_EQ(count_lines_with(logs, kBusyLine), 1u);
  EXPECT_FALSE(logs.contains(kStepsLine));
  // The leaves queued behind the first kept the engine busy: 10 of 50 ms fill the limit, the 11th finds
  // it spent.
  std::size_t leaves = 0;
  for (const auto& id : rec->runs()) leaves += id.starts_with("leaf");
  EXPECT_GE(leaves, 10u);
  EXPECT_LE(leaves, 11u);

  const auto runs = rec->runs().size();
  advance(std::chrono::seconds(10));
  rt::block_on(processor()->settle());
  EXPECT_EQ(rec->runs().size(), runs) << "stopped for good";
}

TEST_F(BusyTimeTest, ALoopThroughARealWaitRunsOnPastTheBusyLimit) {
  LogCapture logs;
  // Each turn: the 10 ms delay, the beat, and three ticks queued behind each other (at least 100 ms of
  // the engine's time a turn), with the beat leading back to the delay.
  Json nodes = Json::array({node("wait", "delay", data(R"({"delayMs": 10})")), node("beat", "test-continue")});
  Json edges = Json::array({edge("to-beat", "wait", "beat"), edge("back", "beat", "wait")});
  for (int i = 0; i < 3; ++i) {
    nodes.push_back(node("tick" + std::to_string(i), "test-tick"));
    edges.push_back(edge("to-tick" + std::to_string(i), "beat", "tick" + std::to_string(i)));
  }
  start(Json::array({instance("i", true, std::move(nodes), std::move(edges))}));
  ASSERT_TRUE(trigger("i", "beat"));
  // Twenty turns: some 2 s of the engine's time, four times the limit, were it not for the waits.
  for (std::size_t turn = 1; turn <= 20; ++turn)
    ASSERT_TRUE(eventually([&] { return rec->count("tick2") >= turn || logs.contains("stopping propagation"); }))
        << turn;
  EXPECT_FALSE(logs.contains("stopping propagation"));
  ASSERT_TRUE(call("deactivate_graph"));
}

TEST_F(BusyTimeTest, TimeAnExecutionWaitsInItsNodeKindIsNotTheEngines) {
  LogCapture logs;
  // Each slow node waits 2 s for its answer, four times the limit, with nothing else of the event queued.
  Json nodes = Json::array({node("a", "test-continue"), node("slow1", "test-slow"), node("slow2", "test-slow"),
                            node("b", "test-continue")});
  Json edges = Json::array({edge("e1", "a", "slow1"), edge("e2", "slow1", "slow2"), edge("e3", "slow2", "b")});
  start(Json::array({instance("i", true, std::move(nodes), std::move(edges))}));
  ASSERT_TRUE(trigger("i", "a"));
  ASSERT_TRUE(eventually([&] { return rec->count("b") == 1 || logs.contains("stopping propagation"); }));
  rt::block_on(processor()->settle());
  EXPECT_FALSE(logs.contains("stopping propagation"));
  EXPECT_EQ(rec->count("b"), 1u);
}

namespace {

// The program's own bound, with a burst spent quickly under the sanitizers, on two machines: each run of
// a tick kind costs the engine 5 ms of the test's clock on the slow or loaded one and nothing on the
// fast one.
class MachineSpeedTest : public NodesTest {
 protected:
  static constexpr std::uint32_t kBurst = 1'000;
  void SetUp() override {
    clock.emplace(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1});
    work_rate = WorkRate{.burst = kBurst};
    auto c = clock->clock;
    more_kinds = [c](NodeRegistry& reg, std::shared_ptr<Recorder> r) {
      reg.register_kind("test-fast", std::make_shared<TickKind>(r, c, std::chrono::milliseconds(0)));
      reg.register_kind("test-slow", std::make_shared<TickKind>(r, c, std::chrono::milliseconds(5)));
    };
    NodesTest::SetUp();
  }
  void TearDown() override {
    NodesTest::TearDown();
    clock.reset();
  }
  std::optional<kelvane::testing::FakeClockScope> clock;
};

// One trigger leading to 20 nodes of 10 actions each: 221 runs, over a second of the slow machine's
// engine.
Json round_of(const std::string& kind) {
  Json nodes = Json::array({node("go", kind)}), edges = Json::array();
  for (int g = 0; g < 20; ++g) {
    const auto head = "g" + std::to_string(g);
    nodes.push_back(node(head, kind));
    edges.push_back(edge("to-" + head, "go", head));
    for (int a = 0; a < 10; ++a) {
      const auto action = head + "-a" + std::to_string(a);
      nodes.push_back(node(action, kind));
      edges.push_back(edge("to-" + action, head, action));
    }
  }
  return instance("i", true, std::move(nodes), std::move(edges));
}

// Two nodes, each leading twice to the other: every hop doubles the chains.
Json doubling_of(const std::string& kind) {
  return instance("i", true, Json::array({node("a", kind), node("b", kind)}),
                  Json::array({edge("ab1", "a", "b"), edge("ab2", "a", "b"), edge("ba1", "b", "a"), edge("ba2", "b", "a")}));
}

// How the work of one event ended.
struct Outcome {
  std::size_t runs = 0;
  std::size_t step_stops = 0;  // lines of a stop by the steps
  std::size_t busy_stops = 0;  // lines of a stop by the engine's time
  bool operator==(const Outcome&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << o.runs << " runs, " << o.step_stops << " stopped by steps, " << o.busy_stops << " by time";
  }
};

}  // namespace

// The bound counts steps: a round that runs whole on the fast machine runs whole on the slow one, and a
// loop that multiplies is stopped there after the same runs, by its steps.
TEST_F(MachineSpeedTest, ASlowMachineEndsTheWorkOfAnEventAsAFastOneDoes) {
  const std::string steps_line = "[GraphProcessor] Work of one event grew past 1000 steps at 5000 a second";
  auto run = [&](Json graph, const std::string& first, auto done) {
    LogCapture logs;
    const auto before = rec->runs().size();
    start(Json::array({std::move(graph)}));
    EXPECT_TRUE(trigger("i", first));
    EXPECT_TRUE(eventually([&] { return done(rec->runs().size() - before) || logs.contains("stopping propagation"); }));
    rt::block_on(processor()->settle());
    Outcome out{rec->runs().size() - before, count_lines_with(logs, steps_line),
                count_lines_with(logs, "kept the engine busy")};
    EXPECT_TRUE(call("deactivate_graph"));
    return out;
  };
  constexpr std::size_t kRoundRuns = 1 + 20 + 20 * 10;
  const auto whole = [](std::size_t runs) { return runs == kRoundRuns; };
  const auto never = [](std::size_t) { return false; };
  for (const char* kind : {"test-fast", "test-slow"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(run(round_of(kind), "go", whole), (Outcome{kRoundRuns, 0, 0}));
  }
  const auto fast = run(doubling_of("test-fast"), "a", never);
  const auto slow = run(doubling_of("test-slow"), "a", never);
  EXPECT_EQ(fast.step_stops, 1u);
  EXPECT_EQ(fast.busy_stops, 0u);
  EXPECT_GT(fast.runs, kBurst / 4);
  EXPECT_EQ(slow, fast);
}

TEST(WorkBudget, TheEngineIsTimedWhileSomeExecutionIsQueuedOrRunningInItAndARealWaitStartsAgain) {
  kelvane::testing::FakeClockScope clock(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1});
  using std::chrono::milliseconds;
  auto advance = [&](milliseconds d) { clock.clock->advance(d); };
  const WorkRate rate{1'000, 100, milliseconds(500)};
  const std::string_view line =
      "Work of one event kept the engine busy for over 500 ms without a real wait - stopping propagation";

  struct Case {
    const char* name;
    std::function<void(const std::shared_ptr<WorkBudget>&)> run;
    bool goes_on;  // the next draw
  };
  const Case cases[] = {
      {"within the limit",
       [&](const auto& b) {
         WorkBudget::Busy busy(b);
         advance(milliseconds(500));
         EXPECT_TRUE(b->draw());
         advance(milliseconds(1));
         EXPECT_FALSE(b->draw());
       },
       false},
      {"while nothing is held the time is not counted",
       [&](const auto& b) {
         {
           WorkBudget::Busy busy(b);
           advance(milliseconds(300));
         }
         advance(std::chrono::hours(1));
         WorkBudget::Busy again(b);
         advance(milliseconds(150));
       },
       true},
      {"nor while the execution waits in its node kind",
       [&](const auto& b) {
         WorkBudget::Busy busy(b);
         advance(milliseconds(300));
         busy.pause();
         advance(std::chrono::hours(1));
         busy.resume();
         advance(milliseconds(150));
       },
       true},
      {"the time of several held at once counts once",
       [&](const auto& b) {
         WorkBudget::Busy one(b), two(b);
         advance(milliseconds(450));
       },
       true},
      {"what is held past the limit stops it",
       [&](const auto& b) {
         WorkBudget::Busy one(b);
         {
           WorkBudget::Busy two(b);
           advance(milliseconds(300));
         }
         advance(milliseconds(300));
       },
       false},
      {"a moved hold is held once",
       [&](const auto& b) {
         WorkBudget::Busy one(b);
         WorkBudget::Busy two(std::move(one));
         WorkBudget::Busy three;
         three = std::move(two);
         one = WorkBudget::Busy();
         advance(milliseconds(501));
       },
       false},
      {"a real wait starts the count again",
       [&](const auto& b) {
         WorkBudget::Busy busy(b);
         advance(milliseconds(400));
         b->waited();
         advance(milliseconds(400));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    auto budget = std::make_shared<WorkBudget>(rate);
    c.run(budget);
    {
      WorkBudget::Busy held(budget);
      EXPECT_EQ(budget->draw(), c.goes_on);
    }
    EXPECT_EQ(count_lines_with(logs, line), c.goes_on ? 0u : 1u);
    EXPECT_FALSE(logs.contains("grew past"));
    // Stopped for good, whatever time does after.
    if (!c.goes_on) {
      budget->waited();
      EXPECT_FALSE(budget->draw());
    }
  }
}
