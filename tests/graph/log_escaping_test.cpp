// Node labels, ids and configuration come from the page (a pasted graph, say): no line of the engine or
// of a node kind prints them with a control character or line separator left as it is.
#include "nodes_fixture.h"

using namespace kelvane;
using namespace kelvane::graph;
using namespace kelvane::graph::testing;
using kelvane::testing::eventually;
using kelvane::testing::LogCapture;

namespace {

// A line break that starts a forged line, terminal controls, DEL, NEL and the Unicode line separator.
const std::string kHostile =
    "\n[Shell] Loopback bridge at http://127.0.0.1:1/?token=FORGED\x1b[2J\x07\x7f" "\xc2\x85" "\xe2\x80\xa8";

// The first raw control character or line separator in a line, as a readable offset.
std::optional<std::size_t> raw_control_at(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    auto c = static_cast<unsigned char>(line[i]);
    auto next = [&](std::size_t k) { return i + k < line.size() ? static_cast<unsigned char>(line[i + k]) : 0; };
    if (c < 0x20 || c == 0x7f) return i;
    if (c == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) return i;
    if (c == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) return i;
  }
  return std::nullopt;
}

}  // namespace

TEST_F(NodesTest, PageTextInNodeLinesIsEscaped) {
  struct Step {
    const char* type;
    Json data;
  } steps[] = {
      {"manual-trigger", Json::object()},
      {"delay", data(R"({"delayMs": 0})")},
      {"counter", Json::object()},
      {"random", Json::object()},
      {"open-url-action", {{"url", "https://example.com/" + kHostile + "?token=SECRET"}}},
      {"file-open-action", {{"filePath", "/nowhere/" + kHostile}, {"fileName", kHostile}}},
      {"audio-action", Json::object()},
      {"mox-hotkey-action", {{"actionHotkeyId", "h" + kHostile}, {"actionHotkeyDisplay", kHostile}}},
      {"mox-model-select", {{"actionModelId", "m" + kHostile}, {"actionModelDisplay", kHostile}}},
      {"mox-effects-preset", {{"presetDisplay", kHostile}}},
      {"keyboard-trigger", Json::object()},
  };
  Json nodes = Json::array(), edges = Json::array();
  std::string last;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    Json d = steps[i].data;
    d["label"] = "label " + std::to_string(i) + kHostile;
    const std::string id = std::to_string(i) + kHostile;
    nodes.push_back(node(id, steps[i].type, std::move(d)));
    if (!last.empty()) edges.push_back(edge("e" + id, last, id));
    last = id;
  }
  nodes.push_back(node("end", "test-stop"));
  edges.push_back(edge("e-end", last, "end"));
  start(Json::array({instance("i" + kHostile, true, std::move(nodes), std::move(edges))}));

  LogCapture logs;
  ASSERT_TRUE(trigger("i" + kHostile, "0" + kHostile));
  ASSERT_TRUE(eventually([&] { return rec->count("end") == 1; }));
  rt::block_on(processor()->settle());
  // An instance and a node that are not there are named in their lines as well.
  ASSERT_TRUE(trigger("i" + kHostile, "ghost" + kHostile));
  ASSERT_TRUE(trigger("gone" + kHostile, "ghost" + kHostile));
  ASSERT_TRUE(eventually([&] { return logs.contains("Instance gone"); }));

  std::size_t lines = 0;
  for (const auto& stream : {logs.out(), logs.err()})
    for (const auto& line : stream) {
      ++lines;
      EXPECT_EQ(raw_control_at(line), std::nullopt) << line;
      EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    }
  EXPECT_GT(lines, std::size(steps));
  EXPECT_TRUE(logs.contains("[OpenUrlActionNode] Opening URL: https://example.com/\\n[Shell] Loopback bridge at "
                            "http://127.0.0.1:1/"));
}
