// The bounds on the work one event starts: hops per chain through every path, the run budget over all
// chains, and deactivation under a graph that never settles by itself.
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

// A runaway graph spends a small budget quickly even in an unoptimised sanitizer build.
class SmallBudgetTest : public NodesTest {
 protected:
  static constexpr std::uint32_t kBudget = 600;
  void SetUp() override {
    run_budget = kBudget;
    NodesTest::SetUp();
  }
};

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

TEST_F(SmallBudgetTest, TheRunsOfOneEventShareOneBudget) {
  LogCapture logs;
  start(Json::array({doubling_cycle()}));
  ASSERT_TRUE(trigger("i", "a"));
  ASSERT_TRUE(eventually([&] { return rec->runs().size() == kBudget && logs.contains("Run budget of"); }));
  rt::block_on(processor()->settle());
  EXPECT_EQ(rec->runs().size(), kBudget);
  EXPECT_EQ(count_lines_with(logs, "Run budget of 600 node runs spent for one event - stopping propagation"), 1u);
  EXPECT_FALSE(logs.contains("Hop limit"));

  // A new event has a budget of its own.
  ASSERT_TRUE(trigger("i", "b"));
  ASSERT_TRUE(eventually([&] { return rec->runs().size() == 2 * kBudget; }));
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
