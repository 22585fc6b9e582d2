#pragma once
// The OBS fixture with a live processor in the application's slot; the test plays the event loop's
// part on its channel, and `describe` turns each received OBS variant into its tag and fields.
#include <optional>
#include <variant>

#include "graph/executor.h"
#include "graph/slots.h"
#include "obs_fixture.h"
#include "support/live_processor.h"

namespace kelvane::obs {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

inline Json opt(const auto& v) { return v ? Json(*v) : Json(nullptr); }

// What `describe` gives for a variant with this tag and these fields.
inline Json variant_json(int tag, Json fields) { return Json{{"tag", tag}, {"fields", std::move(fields)}}; }

// The OBS variants with their tag and fields, so a whole sequence compares in one assertion.
inline Json describe(const graph::GraphEvent& e) {
  Json fields = std::visit(
      Overloaded{
          [](const graph::GraphEvent::ObsStreamStatus& v) {
            return Json{{"state", v.state}, {"duration", opt(v.duration)}};
          },
          [](const graph::GraphEvent::ObsSceneChanged& v) {
            return Json{{"scene_name", v.scene_name}, {"scene_uuid", v.scene_uuid}};
          },
          [](const graph::GraphEvent::ObsSourceVisibility& v) {
            return Json{{"source_name", v.source_name},
                        {"source_uuid", v.source_uuid},
                        {"scene_name", v.scene_name},
                        {"scene_uuid", v.scene_uuid},
                        {"visible", v.visible}};
          },
          [](const graph::GraphEvent::ObsRecordingState& v) {
            return Json{{"state", v.state}, {"file_path", opt(v.file_path)}, {"duration", opt(v.duration)}};
          },
          [](const graph::GraphEvent::ObsSceneTransitionStarted& v) {
            return Json{{"transition_name", v.transition_name}, {"transition_uuid", v.transition_uuid}};
          },
          [](const graph::GraphEvent::ObsSceneTransitionEnded& v) {
            return Json{{"transition_name", v.transition_name}, {"transition_uuid", v.transition_uuid}};
          },
          [](const graph::GraphEvent::ObsFilterEnableState& v) {
            return Json{{"source_name", v.source_name}, {"filter_name", v.filter_name}, {"enabled", v.enabled}};
          },
          [](const graph::GraphEvent::ObsMediaInputAction& v) {
            return Json{{"input_name", v.input_name}, {"input_uuid", v.input_uuid}, {"action", v.action}};
          },
          [](const graph::GraphEvent::ObsInputMuteState& v) {
            return Json{{"input_name", v.input_name}, {"input_uuid", v.input_uuid}, {"muted", v.muted}};
          },
          [](const graph::GraphEvent::ObsInputVolumeChanged& v) {
            return Json{{"input_name", v.input_name}, {"input_uuid", v.input_uuid}, {"volume", v.volume}};
          },
          [](const graph::GraphEvent::ObsVirtualCamState& v) {
            return Json{{"active", v.active}, {"state", v.state}};
          },
          [](const graph::GraphEvent::ObsScreenshotSaved& v) {
            return Json{{"file_path", v.file_path}};
          },
          [](const auto&) { return Json("not an OBS variant"); },
      },
      e.value);
  return variant_json(e.tag(), std::move(fields));
}

class ObsGraphLinkTest : public ObsTest {
 protected:
  void SetUp() override {
    ObsTest::SetUp();
    app.registry.manage(slot);
  }
  void TearDown() override {
    ObsTest::TearDown();
    if (auto g = slot->lock()) **g = std::nullopt;
  }
  void install_processor() { receiver.emplace(kelvane::testing::install_live_processor(app, *slot)); }
  std::optional<graph::GraphEvent> next_event() { return kelvane::testing::next_graph_event(*receiver); }
  // The next `n` events as `describe` shows them; fewer when the channel stays quiet.
  std::vector<Json> next_events(std::size_t n) {
    std::vector<Json> out;
    while (out.size() < n) {
      auto e = next_event();
      if (!e) break;
      out.push_back(describe(*e));
    }
    return out;
  }

  std::shared_ptr<graph::GraphProcessorSlot> slot = std::make_shared<graph::GraphProcessorSlot>();
  std::optional<rt::Receiver<graph::GraphEvent>> receiver;
};

}  // namespace kelvane::obs
