/*
 * Tests the avatar node kinds both through the running engine and by calling their decision
 * objects directly. Each action kind is triggered alone from one instance and is judged by the
 * mox_request events it emits and the lines it logs. The fake application's emit failures then
 * show each kind's error text and show that the engine still follows a failing node's edges. The
 * trigger kinds, the manual trigger and the keyboard trigger's clean-up on removal are checked
 * through the recorder and the emitted events. The two decision tests build a registry of the
 * built-in kinds and need no application at all.
 */
#include "graph/event_handlers/kind_decisions.h"
#include "nodes_fixture.h"

using namespace kelvane;
using namespace kelvane::graph;
using namespace kelvane::graph::testing;
using kelvane::testing::eventually;
using kelvane::testing::LogCapture;


TEST_F(NodesTest, AvatarActionsSendOneRequestEach) {
  // A hotkey id given as the number 5 counts as unset, while an empty string id is still sent. A
  // preset id made of ASCII spaces, or of ideographic and no-break spaces, is an error, but " fx1
  // " is sent untrimmed. A model move sends only the numeric values given, dropping the text "3".
  // A fade of 5 is sent as 2 seconds and a fade of -1 as 0.
  struct Case {
    const char* type;
    const char* data;
    const char* request;  // the mox_request payload, or "" for none
    const char* line;     // a line the node prints
    const char* error;    // the node's error text, or "" for Continue
  } cases[] = {
      {"mox-hotkey-action", R"({"actionHotkeyId": "abc"})",
       R"({"type": "trigger_mox_hotkey", "data": {"hotkey_id": "abc"}})",
       "[HotkeyActionNode] Executing hotkey: Unknown Hotkey", ""},
      {"mox-hotkey-action", R"({"actionHotkeyId": ""})", R"({"type": "trigger_mox_hotkey", "data": {"hotkey_id": ""}})",
       "[HotkeyActionNode] Executing hotkey: Unknown Hotkey", ""},
      {"mox-hotkey-action", R"({"actionHotkeyId": 5, "label": "HK"})", "",
       "[HotkeyActionNode] Hotkey output node has no hotkey ID set: HK", ""},
      {"mox-model-select", R"({})", "",
       "[ModelSelectActionNode] Model select node has no model ID set: mox-model-select Node", ""},
      {"mox-model-select", R"({"actionModelId": "m1", "actionModelDisplay": "Cat"})",
       R"({"type": "trigger_mox_model_change", "data": {"model_id": "m1"}})", "[ModelSelectActionNode] Switching to model: Cat",
       ""},
      {"mox-model-position-preset", R"({"presetId": "p1", "presetDisplay": "Left"})",
       R"({"type": "trigger_mox_model_position_preset", "data": {"preset_id": "p1"}})",
       "[ModelPositionPresetActionNode] Applying position preset: Left", ""},
      {"mox-model-position-preset", R"({})", "",
       "[ModelPositionPresetActionNode] Model position preset action node has no preset ID set: mox-model-position-preset Node",
       ""},
      {"mox-effects-preset", R"({"label": "FX"})", "", "[EffectsPresetActionNode] Effects preset node 'FX' has no preset ID configured",
       "Effects preset node 'FX' has no preset ID configured"},
      {"mox-effects-preset", R"({"presetId": "   "})", "",
       "[EffectsPresetActionNode] Executing MOX effects preset node: Unknown Effects Preset (ID:    )",
       "Effects preset ID is empty"},
      {"mox-effects-preset", R"({"presetId": "\u3000\u00a0"})", "", "[EffectsPresetActionNode] Executing MOX effects preset",
       "Effects preset ID is empty"},
      {"mox-effects-preset", R"({"presetId": " fx1 ", "presetDisplay": "Glow"})",
       R"({"type": "trigger_mox_effects_preset", "data": {"preset_id": " fx1 "}})",
       "[EffectsPresetActionNode] Successfully sent effects preset request for: Glow", ""},
      {"mox-model-position", R"({"fadeTime": 1})", "", "[ModelPositionActionNode] No movement values specified: mox-model-position Node",
       ""},
      {"mox-model-position", R"({"positionX": 0.1, "rotation": 45})",
       R"({"type": "trigger_mox_model_move", "data": {"timeInSeconds": 0, "valuesAreRelativeToModel": true, "positionX": 0.1, "rotation": 45}})",
       "[ModelPositionActionNode] Moving model: X:0.1, Y:0, R:45, S:0, F:0s", ""},
      {"mox-model-position", R"({"size": -15, "fadeTime": 5})",
       R"({"type": "trigger_mox_model_move", "data": {"timeInSeconds": 2, "valuesAreRelativeToModel": true, "size": -15}})",
       "[ModelPositionActionNode] Moving model: X:0, Y:0, R:0, S:-15, F:2s", ""},
      {"mox-model-position", R"({"positionY": 2.0, "positionX": "3", "fadeTime": -1})",
       R"({"type": "trigger_mox_model_move", "data": {"timeInSeconds": 0, "valuesAreRelativeToModel": true, "positionY": 2}})",
       "[ModelPositionActionNode] Moving model: X:0, Y:2, R:0, S:0, F:0s", ""},
  };
  // Every case's node sits in one instance with no edges, named n0, n1 and so on, so each trigger
  // runs exactly that node.
  Json nodes = Json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i)
    nodes.push_back(node("n" + std::to_string(i), cases[i].type, data(cases[i].data)));
  start(Json::array({instance("i", true, nodes)}));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto id = "n" + std::to_string(i);
    LogCapture logs;
    app().clear_emitted();
    ASSERT_TRUE(trigger("i", id));
    // Cases that end in error never reach a triggered count of 1, so the wait also ends on the
    // engine's failure line.
    ASSERT_TRUE(eventually([&] { return triggered(id) == 1 || logs.contains("Node execution failed for"); })) << c.data;
    auto requests = app().emitted("mox_request");
    // An empty request string means the node must emit no mox_request at all.
    if (*c.request) {
      ASSERT_EQ(requests.size(), 1u) << c.data;
      EXPECT_EQ(requests[0].payload, data(c.request)) << c.data;
    } else {
      EXPECT_TRUE(requests.empty()) << c.data;
    }
    EXPECT_TRUE(logs.contains(c.line)) << c.data;
    if (*c.error) {
      // The engine's failure line carries the node's error text after ": ".
      EXPECT_TRUE(logs.contains(fmt::format(": {}", c.error))) << c.data;
      // A node that returned an error is not counted as triggered.
      EXPECT_EQ(triggered(id), 0u);
    }
  }
}

TEST_F(NodesTest, AvatarActionsReportAFailedRequest) {
  struct Case {
    const char* type;
    const char* data;
    const char* error;
    const char* line;
  } cases[] = {
      {"mox-hotkey-action", R"({"actionHotkeyId": "h"})", "Failed to trigger MOX hotkey: fake emit failure",
       "[HotkeyActionNode] Failed to send MOX hotkey trigger request: fake emit failure"},
      {"mox-model-select", R"({"actionModelId": "m"})", "Failed to switch MOX model: fake emit failure",
       "[ModelSelectActionNode] Failed to send MOX model change request: fake emit failure"},
      {"mox-model-position-preset", R"({"presetId": "p"})", "Failed to apply MOX model position preset: fake emit failure",
       "[ModelPositionPresetActionNode] Failed to send MOX model position preset request: fake emit failure"},
      {"mox-effects-preset", R"({"presetId": "p", "presetDisplay": "Glow"})",
       "Failed to send MOX effects preset request for 'Glow': fake emit failure",
       "[EffectsPresetActionNode] Failed to send MOX effects preset request for 'Glow': fake emit failure"},
      {"mox-model-position", R"({"rotation": 1})", "Failed to move MOX model: fake emit failure",
       "[ModelPositionActionNode] Failed to send MOX model move request: fake emit failure"},
  };
  // Every action node has an edge to the single "after" node. Each case raises its run count by
  // one, so case i expects i + 1 runs.
  Json nodes = Json::array({node("after", "test-stop")}), edges = Json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    nodes.push_back(node("n" + std::to_string(i), cases[i].type, data(cases[i].data)));
    edges.push_back(edge("e" + std::to_string(i), "n" + std::to_string(i), "after"));
  }
  start(Json::array({instance("i", true, nodes, edges)}));
  LogCapture logs;
  // From here on every emit fails, and each action's mox_request fails with it.
  app().fail_all_emits("fake emit failure");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_TRUE(trigger("i", "n" + std::to_string(i)));
    // A failed action still leads on over its edges.
    ASSERT_TRUE(eventually([&] { return rec->count("after") == i + 1; })) << cases[i].type;
    // The engine's failure line names the kind in parentheses before the node's error.
    EXPECT_TRUE(logs.contains(fmt::format("({}): {}", cases[i].type, cases[i].error))) << cases[i].type;
    EXPECT_TRUE(logs.contains(cases[i].line)) << cases[i].type;
  }
  // Emit failures are turned off again for the rest of the test's life, including its tear-down.
  app().fail_all_emits(std::nullopt);
}

TEST_F(NodesTest, AvatarTriggersAnnounceThemselvesAndContinue) {
  const char* kinds[] = {"mox-hotkey-trigger", "mox-model-loaded-trigger", "mox-face-tracking-trigger",
                         "mox-parameter-trigger", "keyboard-trigger", "windows-focus-trigger"};
  // The parameter trigger has no line to check, so its entry is empty and is skipped below.
  const char* lines[] = {"[HotkeyTriggerNode] Hotkey trigger executed: T", "[ModelLoadedTriggerNode] Model loaded trigger executed: T",
                         "[FaceTrackingTriggerNode] Face tracking trigger executed: T", "",
                         "[KeyboardTriggerNode] Keyboard trigger executed: T",
                         "[WindowsFocusTriggerNode] Windows focus trigger executed: T"};
  Json nodes = Json::array({node("after", "test-stop")}), edges = Json::array();
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    // Each node's id is its kind name, so the kind doubles as the trigger id and the triggered
    // key.
    nodes.push_back(node(kinds[i], kinds[i], data(R"({"label": "T"})")));
    edges.push_back(edge(std::string("e-") + kinds[i], kinds[i], "after"));
  }
  start(Json::array({instance("i", true, nodes, edges)}));
  LogCapture logs;
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    ASSERT_TRUE(trigger("i", kinds[i]));
    ASSERT_TRUE(eventually([&] { return rec->count("after") == i + 1; })) << kinds[i];
    EXPECT_EQ(triggered(kinds[i]), 1u) << kinds[i];  // by the kind; the engine does not light it again
    if (*lines[i]) {
      EXPECT_TRUE(logs.contains(lines[i])) << kinds[i];
    }
  }

  // A failed announcement is the node's error; the engine still follows the edge.
  app().fail_emit(app().emit_attempts() + 1);
  ASSERT_TRUE(trigger("i", "mox-hotkey-trigger"));
  // After six earlier runs, the failed announcement still leads to a seventh run of "after".
  ASSERT_TRUE(eventually([&] { return rec->count("after") == std::size(kinds) + 1; }));
  EXPECT_TRUE(logs.contains("[GraphProcessor] Node execution failed for T (mox-hotkey-trigger): Failed to emit node "
                            "triggered event: fake emit failure"));
}

namespace {

// A bare context with node id "p" is enough here, since the decision methods read only the node's
// data.
NodeExecutionContext context_with(const char* node_data) {
  NodeExecutionContext ctx;
  ctx.node.id = "p";
  ctx.node.type = "mox-parameter-trigger";
  ctx.node.data = data(node_data);
  return ctx;
}

}  // namespace

TEST(AvatarTriggerDecisions, ParameterConditionsCombineOldAndNewValues) {
  NodeRegistry registry;
  registry.register_builtin_nodes();
  auto kind = registry.get("mox-parameter-trigger");
  auto* decide = dynamic_cast<ParameterChangeDecision*>(kind.get());
  ASSERT_TRUE(decide);
  // The default is ">" 0.5 and fires only on crossing, so 0.7 to 0.9 does not fire. "equals" fires
  // at 0.5005 but not at 0.502. "onChange" ignores the threshold. "twice" fires on crossing down
  // and again on crossing back up. A text threshold falls back to 0.5, so 0.1 to 0.6 fires. "any",
  // "=<", "always", parameter Q and empty data never fire.
  struct Case {
    const char* data;
    double old_value, new_value;
    bool fires;
  } cases[] = {
      {R"({"parameterId": "P"})", 0.2, 0.7, true},  // ">" 0.5, once
      {R"({"parameterId": "P"})", 0.7, 0.9, false},
      {R"({"parameterId": "P"})", 0.3, 0.6, true},
      {R"({"parameterId": "P", "triggerCondition": "greaterEqual", "thresholdValue": 1})", 0.5, 1.0, true},  // >=
      {R"({"parameterId": "P", "triggerCondition": "greaterEqual", "thresholdValue": 1})", 0.5, 1.2, true},
      {R"({"parameterId": "P", "triggerCondition": "greaterEqual", "thresholdValue": 1})", 0.5, 0.99, false},
      {R"({"parameterId": "P", "triggerCondition": "lessEqual", "thresholdValue": 0})", 0.5, 0.0, true},  // <=
      {R"({"parameterId": "P", "triggerCondition": "lessThan", "thresholdValue": 0})", 0.5, 0.0, false},
      {R"({"parameterId": "P", "triggerCondition": "equals", "thresholdValue": 0.5})", 0.3, 0.5005, true},
      {R"({"parameterId": "P", "triggerCondition": "equals", "thresholdValue": 0.5})", 0.3, 0.502, false},
      {R"({"parameterId": "P", "triggerCondition": "onChange", "thresholdValue": 100})", 0.3, 0.31, true},
      {R"({"parameterId": "P", "triggerCondition": "decrease"})", 0.3, 0.2, true},
      {R"({"parameterId": "P", "triggerCondition": "decrease"})", 0.2, 0.3, false},
      {R"({"parameterId": "P", "triggerCondition": "increase"})", 0.2, 0.3, true},
      {R"({"parameterId": "P", "condition": "<", "triggerMode": "twice", "thresholdValue": 0})", 0.1, -0.1, true},
      {R"({"parameterId": "P", "condition": "<", "triggerMode": "twice", "thresholdValue": 0})", -0.1, -0.2, false},
      {R"({"parameterId": "P", "condition": "<", "triggerMode": "twice", "thresholdValue": 0})", -0.2, 0.3, true},
      {R"({"parameterId": "P", "condition": "any", "triggerMode": "once"})", 0.1, 0.9, false},
      {R"({"parameterId": "P", "condition": "=<"})", 0.1, 0.9, false},
      // Only the named conditions compare inclusively; a raw operator outside the list never fires.
      {R"({"parameterId": "P", "condition": "<=", "thresholdValue": 0})", 0.5, 0.0, false},
      {R"({"parameterId": "P", "condition": ">=", "thresholdValue": 1})", 0.5, 1.0, false},
      {R"({"parameterId": "P", "condition": ">=", "thresholdValue": 1})", 0.5, 2.0, false},
      {R"({"parameterId": "P", "condition": "<", "thresholdValue": 0})", 0.5, -1.0, true},
      {R"({"parameterId": "P", "condition": "==", "thresholdValue": 0.5})", 0.0, 0.5, true},
      {R"({"parameterId": "P", "triggerMode": "always"})", 0.1, 0.9, false},
      {R"({"parameterId": "P", "thresholdValue": "0.8"})", 0.1, 0.6, true},  // a text threshold counts as 0.5
      {R"({"parameterId": "Q"})", 0.1, 0.9, false},
      {R"({})", 0.1, 0.9, false},
  };
  for (const auto& c : cases) {
    auto ctx = context_with(c.data);
    // The changed parameter is always "P", so only the node's configured parameterId decides a
    // match.
    EXPECT_EQ(decide->should_trigger(ctx, "P", c.old_value, c.new_value), c.fires)
        << c.data << " " << c.old_value << " -> " << c.new_value;
  }
  // The log capture starts after the case loop, so exactly these four calls' lines are expected,
  // in order. The inclusive raw operator "<=" is logged as unknown, just as "=<" is.
  LogCapture logs;
  auto unknown_op = context_with(R"({"parameterId": "P", "condition": "=<"})");
  decide->should_trigger(unknown_op, "P", 0, 1);
  auto unknown_mode = context_with(R"({"parameterId": "P", "triggerMode": "always"})");
  decide->should_trigger(unknown_mode, "P", 0, 1);
  auto inclusive = context_with(R"({"parameterId": "P", "condition": "<="})");
  decide->should_trigger(inclusive, "P", 1, 0);
  auto none = context_with(R"({})");
  decide->should_trigger(none, "P", 0, 1);
  EXPECT_EQ(logs.out(), (std::vector<std::string>{"[MOXParameterTriggerNode] Unknown condition: =<",
                                                  "[MOXParameterTriggerNode] Unknown trigger mode: always",
                                                  "[MOXParameterTriggerNode] Unknown condition: <=",
                                                  "[MOXParameterTriggerNode] No parameterId configured for node p"}));
}

TEST(AvatarTriggerDecisions, ModelLoadedFiresForTheTargetModelOnly) {
  NodeRegistry registry;
  registry.register_builtin_nodes();
  auto kind = registry.get("mox-model-loaded-trigger");
  auto* decide = dynamic_cast<ModelLoadedDecision*>(kind.get());
  ASSERT_TRUE(decide);
  struct Case {
    const char* data;
    bool loaded;
    const char* model;
    bool fires;
  } cases[] = {
      {R"({})", true, "any", true},
      {R"({})", false, "any", false},
      {R"({"targetModelId": ""})", true, "any", true},
      {R"({"targetModelId": 7})", true, "any", true},
      {R"({"targetModelId": "m1"})", true, "m1", true},
      {R"({"targetModelId": "m1"})", true, "M1", false},
      {R"({"targetModelId": "m1"})", false, "m1", false},
  };
  // Empty or non-string target ids match any model, and a named target matches case-sensitively.
  // An unloaded model never fires.
  for (const auto& c : cases) {
    auto ctx = context_with(c.data);
    EXPECT_EQ(decide->should_trigger(ctx, c.loaded, c.model), c.fires) << c.data << " " << c.model;
  }
}

TEST_F(NodesTest, ManualTriggerStartsItsSuccessorsThroughTheChannel) {
  start(Json::array({instance("i", true,
                              Json::array({node("m", "manual-trigger"), node("lonely", "manual-trigger"),
                                           node("b", "test-stop"), node("c", "test-stop")}),
                              Json::array({edge("eb", "m", "b"), edge("ec", "m", "c")}))}));
  LogCapture logs;
  ASSERT_TRUE(trigger("i", "m"));
  ASSERT_TRUE(eventually([&] { return rec->count("b") == 1 && rec->count("c") == 1; }));
  // Only the test kinds record runs, so the manual trigger itself is absent, and b and c must run
  // in edge order.
  EXPECT_EQ(rec->runs(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(triggered("m"), 1u);
  // No edge events come from "m", and the engine logs that it did not propagate. The successors
  // were started by the kind itself, not by the engine.
  EXPECT_EQ(edge_events_from("m"), 0u);
  EXPECT_TRUE(logs.contains("[ManualTriggerNode] Manual trigger executed for node: m"));
  EXPECT_TRUE(logs.contains("[GraphProcessor] ❌ No propagation from manual-trigger Node (manual-trigger)"));

  // A manual trigger with no edges still announces itself.
  ASSERT_TRUE(trigger("i", "lonely"));
  ASSERT_TRUE(eventually([&] { return triggered("lonely") == 1; }));

  // A failed announcement starts nothing itself; the engine's propagation on the error takes the edges.
  app().clear_emitted();
  // Only the next emit fails, which is the manual trigger's announcement. The engine then takes
  // both edges itself, so b and c run a second time and two edge events appear.
  app().fail_emit(app().emit_attempts() + 1);
  ASSERT_TRUE(trigger("i", "m"));
  ASSERT_TRUE(eventually([&] { return rec->count("b") == 2 && rec->count("c") == 2; }));
  EXPECT_EQ(edge_events_from("m"), 2u);
}

TEST_F(NodesTest, RemovingAKeyboardTriggerAsksThePageToDropItsShortcut) {
  start(Json::array({instance("i", true,
                              Json::array({node("k", "keyboard-trigger"), node("k2", "keyboard-trigger"),
                                           node("f", "windows-focus-trigger"), node("m", "manual-trigger")}))}));
  LogCapture logs;
  // Only "k" is dropped, leaving k2; the focus and manual nodes are dropped too, so the single
  // request must be for "k" alone.
  ASSERT_TRUE(call("update_instance_nodes", {{"instanceId", "i"}, {"nodes", Json::array({node("k2", "keyboard-trigger")})}}));
  ASSERT_TRUE(eventually([&] { return logs.contains("[KeyboardTriggerNode] Requested keyboard shortcut cleanup for node: k"); }));
  auto asked = app().emitted("unregister_keyboard_shortcut");
  ASSERT_EQ(asked.size(), 1u);  // the focus and manual nodes leave nothing behind
  EXPECT_EQ(asked[0].payload, Json({{"nodeId", "k"}, {"instanceId", "i"}}));

  app().fail_all_emits("fake emit failure");
  // The node update still succeeds while every emit fails; the failed unregister request is only
  // logged.
  ASSERT_TRUE(call("update_instance_nodes", {{"instanceId", "i"}, {"nodes", Json::array()}}));
  EXPECT_TRUE(eventually(
      [&] { return logs.contains("[KeyboardTriggerNode] Failed to emit unregister shortcut event: fake emit failure"); }));
  app().fail_all_emits(std::nullopt);
}
