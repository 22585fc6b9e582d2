/*
 * Calls each trigger_obs_*_graph command directly through the app and checks three things: the
 * variant queued on the processor's channel, the "[OBSGraph]" line printed on standard output, and
 * the outcome text. trigger_cases supplies one accepted call per case, with its expected variant,
 * line and closed-channel error. The tests replay these calls against a live processor, an empty
 * slot, a poisoned slot and a closed channel. Refused arguments are checked in a separate table.
 * The last test empties the slot while the line prints, to show that the send goes through the
 * processor the command copied.
 */
#include <gmock/gmock.h>

#include <limits>

#include "graph_link_fixture.h"

namespace kelvane::obs {
namespace {

using ::testing::HasSubstr;

// The largest u64 duration; it must pass through argument reading and the variant unchanged.
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

struct TriggerCase {
  const char* command;
  Json args;
  Json expected;  // the received variant, as `describe` shows it
  // The "[OBSGraph]" line the command prints; it is printed even when the send later fails.
  std::string line;
  // Text the sender returns once the receiver is gone; read shows it after "error: ".
  std::string closed_error;
};

// Every command at least once, with the values whose reading or printing is easy to get wrong.
std::vector<TriggerCase> trigger_cases() {
  // A newline in the scene name stays raw in the variant but prints as \n, and the unrelated
  // argument is ignored. The Windows path prints inside Some("...") with its backslashes and
  // quotes escaped, while a missing filePath prints None and gives a null file_path. Volume 1
  // arrives as 1.0 and prints as 1, and 1e21 prints in full as twenty-two digits. An empty
  // transition name leaves the line ending after ": ". Unlike on the listener path, uuids given
  // here reach the variant.
  return {
      {"trigger_obs_stream_status_graph",
       {{"state", "Started"}, {"duration", kMaxU64}},
       variant_json(15, {{"state", "Started"}, {"duration", kMaxU64}}),
       "[OBSGraph] Triggering stream status nodes: Started",
       "Failed to send OBS stream status event: channel closed"},
      {"trigger_obs_scene_changed_graph",
       {{"sceneName", "Main\nScene"}, {"sceneUuid", "s-1"}, {"unrelated", 5}},
       variant_json(16, {{"scene_name", "Main\nScene"}, {"scene_uuid", "s-1"}}),
       "[OBSGraph] Triggering scene changed nodes: Main\\nScene (s-1)",
       "Failed to send OBS scene changed event: channel closed"},
      {"trigger_obs_source_visibility_graph",
       {{"sourceName", "Camera"}, {"sourceUuid", "c-1"}, {"sceneName", "Main"}, {"sceneUuid", ""}, {"visible", false}},
       variant_json(17, {{"source_name", "Camera"},
                         {"source_uuid", "c-1"},
                         {"scene_name", "Main"},
                         {"scene_uuid", ""},
                         {"visible", false}}),
       "[OBSGraph] Triggering source visibility nodes: Camera in Main = false",
       "Failed to send OBS source visibility event: channel closed"},
      {"trigger_obs_recording_state_graph",
       {{"state", "Stopped"}, {"filePath", "C:\\rec\\a \"b\".mkv"}, {"duration", 0}},
       variant_json(18, {{"state", "Stopped"}, {"file_path", "C:\\rec\\a \"b\".mkv"}, {"duration", 0}}),
       R"([OBSGraph] Triggering recording state nodes: Stopped (path: Some("C:\\rec\\a \"b\".mkv")))",
       "Failed to send OBS recording state event: channel closed"},
      {"trigger_obs_recording_state_graph",
       {{"state", "Starting"}, {"duration", nullptr}},
       variant_json(18, {{"state", "Starting"}, {"file_path", nullptr}, {"duration", nullptr}}),
       "[OBSGraph] Triggering recording state nodes: Starting (path: None)",
       "Failed to send OBS recording state event: channel closed"},
      {"trigger_obs_scene_transition_started_graph",
       {{"transitionName", "Fade"}, {"transitionUuid", "t-1"}},
       variant_json(19, {{"transition_name", "Fade"}, {"transition_uuid", "t-1"}}),
       "[OBSGraph] Triggering scene transition started nodes: Fade",
       "Failed to send OBS scene transition started event: channel closed"},
      {"trigger_obs_scene_transition_ended_graph",
       {{"transitionName", ""}, {"transitionUuid", ""}},
       variant_json(20, {{"transition_name", ""}, {"transition_uuid", ""}}),
       "[OBSGraph] Triggering scene transition ended nodes: ",
       "Failed to send OBS scene transition ended event: channel closed"},
      {"trigger_obs_filter_enable_state_graph",
       {{"sourceName", "Camera"}, {"filterName", "Blur"}, {"enabled", true}},
       variant_json(21, {{"source_name", "Camera"}, {"filter_name", "Blur"}, {"enabled", true}}),
       "[OBSGraph] Triggering filter enable state nodes: Camera -> Blur = true",
       "Failed to send OBS filter enable state event: channel closed"},
      {"trigger_obs_media_input_action_graph",
       {{"inputName", "Clip"}, {"inputUuid", "i-1"}, {"action", "Pause"}},
       variant_json(22, {{"input_name", "Clip"}, {"input_uuid", "i-1"}, {"action", "Pause"}}),
       "[OBSGraph] Triggering media input action nodes: Clip -> Pause",
       "Failed to send OBS media input action event: channel closed"},
      {"trigger_obs_input_mute_state_graph",
       {{"inputName", "Mic"}, {"inputUuid", "i-2"}, {"muted", true}},
       variant_json(23, {{"input_name", "Mic"}, {"input_uuid", "i-2"}, {"muted", true}}),
       "[OBSGraph] Triggering input mute state nodes: Mic = true",
       "Failed to send OBS input mute state event: channel closed"},
      {"trigger_obs_input_volume_changed_graph",
       {{"inputName", "Mic"}, {"inputUuid", "i-2"}, {"volume", 1}},
       variant_json(24, {{"input_name", "Mic"}, {"input_uuid", "i-2"}, {"volume", 1.0}}),
       "[OBSGraph] Triggering input volume changed nodes: Mic = 1",
       "Failed to send OBS input volume changed event: channel closed"},
      {"trigger_obs_input_volume_changed_graph",
       {{"inputName", "Mic"}, {"inputUuid", "i-2"}, {"volume", 0.25}},
       variant_json(24, {{"input_name", "Mic"}, {"input_uuid", "i-2"}, {"volume", 0.25}}),
       "[OBSGraph] Triggering input volume changed nodes: Mic = 0.25",
       "Failed to send OBS input volume changed event: channel closed"},
      {"trigger_obs_input_volume_changed_graph",
       {{"inputName", "Mic"}, {"inputUuid", "i-2"}, {"volume", 1e21}},
       variant_json(24, {{"input_name", "Mic"}, {"input_uuid", "i-2"}, {"volume", 1e21}}),
       "[OBSGraph] Triggering input volume changed nodes: Mic = 1000000000000000000000",
       "Failed to send OBS input volume changed event: channel closed"},
  };
}

// Valid scene-changed arguments, used to send one known event and check that it is the first one
// received.
const Json kSceneArgs = {{"sceneName", "Main"}, {"sceneUuid", "s-1"}};

class ObsGraphTriggerCommandsTest : public ObsGraphLinkTest {
 protected:
  // Keeps only standard-output lines that start with "[OBSGraph]", in print order; these are the
  // lines the commands print.
  std::vector<std::string> command_lines() const {
    std::vector<std::string> out;
    for (auto& l : logs.out())
      if (l.starts_with("[OBSGraph]")) out.push_back(l);
    return out;
  }
  // Returns the processor held in the slot, or null when the lock yields nothing or the slot is
  // empty. The returned shared pointer keeps the processor alive after the slot drops it.
  std::shared_ptr<graph::GraphProcessor> processor() {
    auto g = slot->lock();
    return g && **g ? ***g : nullptr;
  }
};

TEST_F(ObsGraphTriggerCommandsTest, EachCommandQueuesItsVariantAndPrintsItsLine) {
  install_processor();
  std::vector<Json> expected;
  std::vector<std::string> lines;
  for (const auto& c : trigger_cases()) {
    // A null result marks success; the command name is streamed so that a failing case is
    // identified.
    EXPECT_EQ(read(app.invoke(c.command, c.args)), Json(nullptr)) << c.command;
    expected.push_back(c.expected);
    lines.push_back(c.line);
  }
  // Thirteen variants arrive, one per call and in call order, covering both recording calls and
  // all three volume calls.
  EXPECT_EQ(next_events(expected.size()), expected);
  EXPECT_EQ(command_lines(), lines);
  // The commands only queue graph events; none of them emits anything to the page.
  EXPECT_TRUE(app.emitted().empty());
}

// A call the command must refuse, with the argument its error has to name.
struct RefusedCase {
  const char* command;
  Json args;
  const char* key;  // the first argument, in reading order, that is refused
};

TEST_F(ObsGraphTriggerCommandsTest, RefusedArgumentsNameTheCommandAndKeyAndSendNothing) {
  install_processor();
  // Types are not coerced: the string "0.5" for volume, 1 for a boolean, and "true" for enabled
  // are all refused. Durations must be non-negative whole integers, so -1, 1.5 and even 5.0 fail.
  // When a required argument is missing before a bad one, as sourceUuid before visible, the
  // missing one is named. An empty object names sceneName first.
  const std::vector<RefusedCase> cases = {
      {"trigger_obs_input_volume_changed_graph",
       {{"inputName", "Mic"}, {"inputUuid", ""}, {"volume", "0.5"}},
       "volume"},
      {"trigger_obs_source_visibility_graph",
       {{"sourceName", "C"}, {"sourceUuid", ""}, {"sceneName", "M"}, {"sceneUuid", ""}, {"visible", 1}},
       "visible"},
      {"trigger_obs_source_visibility_graph", {{"sourceName", "C"}, {"visible", "true"}}, "sourceUuid"},
      {"trigger_obs_filter_enable_state_graph",
       {{"sourceName", "C"}, {"filterName", "B"}, {"enabled", "true"}},
       "enabled"},
      {"trigger_obs_input_mute_state_graph", {{"inputName", "Mic"}, {"inputUuid", ""}, {"muted", 1}}, "muted"},
      {"trigger_obs_stream_status_graph", {{"state", "Started"}, {"duration", -1}}, "duration"},
      {"trigger_obs_stream_status_graph", {{"state", "Started"}, {"duration", 1.5}}, "duration"},
      {"trigger_obs_recording_state_graph", {{"state", "Started"}, {"duration", 5.0}}, "duration"},
      {"trigger_obs_recording_state_graph", {{"state", "Started"}, {"filePath", 5}}, "filePath"},
      {"trigger_obs_scene_changed_graph", Json::object(), "sceneName"},
      {"trigger_obs_scene_transition_ended_graph", {{"transitionName", "Fade"}}, "transitionUuid"},
      {"trigger_obs_media_input_action_graph", {{"inputName", "Clip"}, {"inputUuid", ""}}, "action"},
  };
  for (const auto& c : cases) {
    auto r = app.invoke(c.command, c.args);
    // A refused call fails the invoke itself; the command and its arguments are streamed to
    // identify the case.
    ASSERT_FALSE(r) << c.command << " " << c.args.dump();
    EXPECT_THAT(r.error(), HasSubstr(c.command));
    // The key must appear between backticks, so a mention of the word elsewhere in the error does
    // not count.
    EXPECT_THAT(r.error(), HasSubstr(fmt::format("`{}`", c.key))) << r.error();
  }
  // No "[OBSGraph]" line appears, so refusal happens before any line is printed.
  EXPECT_TRUE(command_lines().empty());
  // The first event the processor gets is the one sent after the refused calls.
  ASSERT_EQ(read(app.invoke("trigger_obs_scene_changed_graph", kSceneArgs)), Json(nullptr));
  EXPECT_EQ(next_events(1), std::vector{variant_json(16, {{"scene_name", "Main"}, {"scene_uuid", "s-1"}})});
}

TEST_F(ObsGraphTriggerCommandsTest, WithoutAUsableProcessorNothingIsPrintedOrSent) {
  // Before install_processor the slot is registered but empty, so every command answers with the
  // not-initialized text.
  for (const auto& c : trigger_cases())
    EXPECT_EQ(read(app.invoke(c.command, c.args)), Json("error: Graph processor not initialized")) << c.command;

  install_processor();
  // kept is taken while the lock still works, because processor() can no longer reach the
  // processor once the lock is poisoned.
  auto kept = processor();
  // From here each command gets the lock error instead of sending.
  slot->poison_for_test();
  for (const auto& c : trigger_cases())
    EXPECT_EQ(read(app.invoke(c.command, c.args)),
              Json("error: Failed to lock processor: poisoned lock: another task failed inside"))
        << c.command;
  // Neither the empty slot nor the poisoned one lets a command print its line.
  EXPECT_TRUE(command_lines().empty());
  // Nothing was queued before this event.
  ASSERT_TRUE(kept->send_obs_screenshot_saved_event("/shots/1.png"));
  // Had any poisoned call queued something, it would come before the screenshot variant and break
  // this match.
  EXPECT_EQ(next_events(1), std::vector{variant_json(26, {{"file_path", "/shots/1.png"}})});
}

TEST_F(ObsGraphTriggerCommandsTest, ClosedChannelFailsWithTheSendersTextAfterTheLine) {
  install_processor();
  receiver.reset();  // the event loop has ended
  std::vector<std::string> lines;
  for (const auto& c : trigger_cases()) {
    // Each command returns its sender's text although its line was already printed.
    EXPECT_EQ(read(app.invoke(c.command, c.args)), Json("error: " + c.closed_error)) << c.command;
    lines.push_back(c.line);
  }
  // All thirteen lines appear, so every line is printed before the send is tried.
  EXPECT_EQ(command_lines(), lines);
  EXPECT_TRUE(processor()) << "a failed send leaves the processor in its slot";
}

// The processor goes from the slot while the line is printed, as a deactivation would take it: the
// slot is free at that moment, and the event still reaches the processor the command copied.
TEST_F(ObsGraphTriggerCommandsTest, TheSlotIsFreeWhileTheLineIsPrintedAndTheCopySends) {
  install_processor();
  bool slot_was_free = false;
  // The hook runs for every printed line, but only the command's own line acts on it. A successful
  // try_lock shows that the command holds no slot lock while it prints.
  logs.on_line([&](std::string_view line) {
    if (!line.starts_with("[OBSGraph]")) return;
    auto g = slot->try_lock();
    // Returns early unless try_lock yields a usable guard; otherwise the processor is taken out of
    // the slot, as a deactivation would do.
    if (!g || !*g) return;
    slot_was_free = true;
    ***g = std::nullopt;
  });
  // The command still succeeds although the slot was emptied during its line.
  EXPECT_EQ(read(app.invoke("trigger_obs_scene_changed_graph", kSceneArgs)), Json(nullptr));
  // Clearing the hook stops it from touching the slot during later lines and during teardown.
  logs.on_line({});
  EXPECT_TRUE(slot_was_free);
  // The event reached the processor the command had copied, even though the slot was empty by
  // then.
  EXPECT_EQ(next_events(1), std::vector{variant_json(16, {{"scene_name", "Main"}, {"scene_uuid", "s-1"}})});
  // The slot stays empty afterwards, so the next call finds no processor.
  EXPECT_EQ(read(app.invoke("trigger_obs_scene_changed_graph", kSceneArgs)),
            Json("error: Graph processor not initialized"));
}

}  // namespace
}  // namespace kelvane::obs
