#pragma once
// The audio commands wired into the parameter core's fake application, measuring through a scripted
// facility or a real sound server. Every test ends with its monitor gone, so none outlives the
// application it emits to.
#include <gtest/gtest.h>

#include "mox_parameters/controllers/audio/audio_commands.h"
#include "mox_parameters/controllers/audio/audio_monitor.h"
#include "mox_parameters/mox_fixture.h"
#include "platform/audio/fake_audio_facility.h"
#include "support/eventually.h"

namespace kelvane::audio::test {

using kelvane::testing::eventually;
using platform::audio::Direction;

inline bool monitors_settled(int n) {
  return eventually([&] { return live_audio_monitors() == n; });
}

class AudioFixture : public mox::test::MoxFixture {
 protected:
  AudioFixture() {
    register_commands(app.commands);
    app.registry.manage(state);
  }
  ~AudioFixture() override {
    if (auto s = state->lock()) {
      (*s)->is_monitoring = false;
      if ((*s)->run) (*s)->run->stop.request_stop();
    }
    EXPECT_TRUE(monitors_settled(0));
  }

  // Measures through `fake` from now on.
  void use(const std::shared_ptr<platform::audio::FakeAudio>& fake) {
    app.registry.manage(std::make_shared<AudioBackend>(AudioBackend{fake->opener()}));
  }
  void set_config(const std::function<void(AudioConfig&)>& change) {
    auto s = state->lock();
    change((*s)->config);
  }
  AudioData data() {
    auto s = state->lock();
    return (*s)->current_data;
  }
  // Waits for `n` more events of that name than there are now.
  bool more(std::string_view event, std::size_t n) {
    auto seen = app.emitted(event).size();
    return eventually([&] { return app.emitted(event).size() >= seen + n; });
  }

  std::shared_ptr<SharedAudioState> state = std::make_shared<SharedAudioState>(AudioState::create());
};

}  // namespace kelvane::audio::test
