/*
 * Checks how raw OBS events become records: translate_event turns a RawEvent into an optional
 * record, write_event writes it as ordered JSON, and to_read_form turns that into plain JSON for
 * comparison. Kinds outside the table, or data of the wrong shape, give no record. The
 * output-state and media-action wire names map to short names.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "obs/event.h"

namespace kelvane::obs {
namespace {

struct TranslationCase {
  const char* event_type;
  Json data;
  Json expected;  // the written record as the page reads it
};

// The table shows renames such as VirtualcamStateChanged to VirtualCamStateChanged. Uuid fields
// come out as empty strings even when the input carries one. The volume is the multiplier, not the
// dB value, and an unrecognized output state reads as "Unknown".
TEST(ObsEventTranslation, EveryKindOfTheTable) {
  std::vector<TranslationCase> cases = {
      {"StreamStateChanged",
       {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}},
       {{"type", "StreamStateChanged"}, {"state", "Started"}, {"duration", nullptr}}},
      {"RecordStateChanged",
       {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"}, {"outputPath", "/rec/a.mkv"}},
       {{"type", "RecordStateChanged"}, {"state", "Stopped"}, {"file_path", "/rec/a.mkv"}, {"duration", nullptr}}},
      {"RecordStateChanged",
       {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTING"}, {"outputPath", nullptr}},
       {{"type", "RecordStateChanged"}, {"state", "Starting"}, {"file_path", nullptr}, {"duration", nullptr}}},
      {"VirtualcamStateChanged",
       {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_RECONNECTING"}},
       {{"type", "VirtualCamStateChanged"}, {"active", true}, {"state", "Reconnecting"}}},
      {"StreamStateChanged",
       {{"outputActive", true}, {"outputState", "SOMETHING_ELSE"}},
       {{"type", "StreamStateChanged"}, {"state", "Unknown"}, {"duration", nullptr}}},
      {"ScreenshotSaved",
       {{"savedScreenshotPath", "/tmp/s.png"}},
       {{"type", "ScreenshotSaved"}, {"file_path", "/tmp/s.png"}}},
      {"CurrentProgramSceneChanged",
       {{"sceneName", "Main"}, {"sceneUuid", "u-1"}},
       {{"type", "SceneChanged"}, {"scene_name", "Main"}, {"scene_uuid", ""}}},
      {"SceneTransitionStarted",
       {{"transitionName", "Fade"}, {"transitionUuid", "u-2"}},
       {{"type", "SceneTransitionStarted"}, {"transition_name", "Fade"}, {"transition_uuid", ""}}},
      {"SceneTransitionEnded",
       {{"transitionName", "Cut"}},
       {{"type", "SceneTransitionEnded"}, {"transition_name", "Cut"}, {"transition_uuid", ""}}},
      {"CurrentProfileChanged", {{"profileName", "Live"}}, {{"type", "ProfileChanged"}, {"profile_name", "Live"}}},
      {"CurrentSceneCollectionChanged",
       {{"sceneCollectionName", "Set"}},
       {{"type", "SceneCollectionChanged"}, {"collection_name", "Set"}}},
      {"StudioModeStateChanged",
       {{"studioModeEnabled", true}},
       {{"type", "StudioModeStateChanged"}, {"enabled", true}}},
      {"SourceFilterEnableStateChanged",
       {{"sourceName", "Cam"}, {"filterName", "Blur"}, {"filterEnabled", false}},
       {{"type", "FilterEnableStateChanged"}, {"source_name", "Cam"}, {"filter_name", "Blur"}, {"enabled", false}}},
      {"MediaInputActionTriggered",
       {{"inputName", "Clip"}, {"inputUuid", "u-3"}, {"mediaAction", "OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PAUSE"}},
       {{"type", "MediaInputActionTriggered"}, {"input_name", "Clip"}, {"input_uuid", ""}, {"action", "Pause"}}},
      {"InputMuteStateChanged",
       {{"inputName", "Mic"}, {"inputUuid", "u-4"}, {"inputMuted", true}},
       {{"type", "InputMuteStateChanged"}, {"input_name", "Mic"}, {"input_uuid", ""}, {"muted", true}}},
      {"InputVolumeChanged",
       {{"inputName", "Mic"}, {"inputVolumeMul", 0.5}, {"inputVolumeDb", -6.02}},
       {{"type", "InputVolumeChanged"}, {"input_name", "Mic"}, {"input_uuid", ""}, {"volume", 0.5}}},
  };
  for (const auto& c : cases) {
    // Every case uses intent 1. The intent does not change the record, since no expected record
    // carries it.
    auto record = translate_event(RawEvent{c.event_type, 1, c.data});
    ASSERT_TRUE(record) << c.event_type;
    // to_read_form turns the ordered written form into plain JSON, so this comparison ignores key
    // order. The next test checks the order.
    EXPECT_EQ(to_read_form(write_event(*record)), c.expected) << c.event_type;
  }
}

// The written record keeps the "type" key first and then its fields in declared order. Missing
// fields still appear as null.
TEST(ObsEventTranslation, TypeKeyComesFirstThenDeclaredOrder) {
  auto record = translate_event(RawEvent{"RecordStateChanged", 1,
                                         {{"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"}, {"outputPath", "/a"}}});
  ASSERT_TRUE(record);
  std::vector<std::string> keys;
  OJson written = write_event(*record);
  for (auto& [k, v] : written.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "state", "file_path", "duration"}));
}

TEST(ObsEventTranslation, OtherKindsAndUnreadableDataGiveNothing) {
  // These kinds get no record even though their data is readable.
  for (const char* type : {"InputActiveStateChanged", "SceneListChanged", "ExitStarted", "VendorEvent",
                           "RecordFileChanged", "CurrentPreviewSceneChanged"})
    EXPECT_FALSE(translate_event(RawEvent{type, 1, {{"sceneName", "x"}}})) << type;
  // A wrong field type, such as a number for sceneName, or a missing required field, such as
  // inputMuted, also gives no record.
  EXPECT_FALSE(translate_event(RawEvent{"CurrentProgramSceneChanged", 1, {{"sceneName", 5}}}));
  EXPECT_FALSE(translate_event(RawEvent{"InputMuteStateChanged", 1, {{"inputName", "Mic"}}}));
}

TEST(ObsEventTranslation, StateAndActionNames) {
  // The match is exact, so a lower-case wire name reads as "Unknown".
  for (auto [wire, name] : std::vector<std::pair<const char*, const char*>>{
           {"OBS_WEBSOCKET_OUTPUT_STARTING", "Starting"}, {"OBS_WEBSOCKET_OUTPUT_STOPPING", "Stopping"},
           {"OBS_WEBSOCKET_OUTPUT_RECONNECTED", "Reconnected"}, {"OBS_WEBSOCKET_OUTPUT_PAUSED", "Paused"},
           {"OBS_WEBSOCKET_OUTPUT_RESUMED", "Resumed"}, {"OBS_WEBSOCKET_OUTPUT_UNKNOWN", "Unknown"},
           {"obs_websocket_output_started", "Unknown"}})
    EXPECT_EQ(output_state_name(wire), name) << wire;
  for (auto [wire, name] : std::vector<std::pair<const char*, const char*>>{
           {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_NONE", "None"}, {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PLAY", "Play"},
           {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_STOP", "Stop"}, {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_RESTART", "Restart"},
           {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_NEXT", "Next"}, {"OBS_WEBSOCKET_MEDIA_INPUT_ACTION_PREVIOUS", "Previous"}})
    EXPECT_EQ(media_action_name(wire), name) << wire;
}

}  // namespace
}  // namespace kelvane::obs
