// The monitor against a real PulseAudio daemon: a tone played into a null sink moves the levels.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cstdio>
#include <cmath>
#include <thread>

#include "audio_fixture.h"
#include "support/log_capture.h"
#include "support/pulse_daemon.h"

namespace kelvane::audio::test {
namespace {

using kelvane::testing::LogCapture;
using kelvane::testing::pactl;
using kelvane::testing::PulseDaemon;

// Plays a 440 Hz sine at half scale into one sink until it is dropped; pa_simple paces the writes.
class Tone {
 public:
  explicit Tone(const std::string& sink) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
    int error = 0;
    stream_ = pa_simple_new(nullptr, "Kelvane test tone", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec, nullptr,
                            nullptr, &error);
    if (!stream_) {
      error_ = pa_strerror(error);
      return;
    }
    thread_ = std::jthread([this](std::stop_token stop) {
      std::vector<float> chunk(480);
      std::size_t t = 0;
      while (!stop.stop_requested()) {
        for (auto& s : chunk) s = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(t++) / 48000.0f);
        if (pa_simple_write(stream_, chunk.data(), chunk.size() * sizeof(float), nullptr) < 0) return;
      }
    });
  }
  ~Tone() {
    thread_ = {};
    if (stream_) pa_simple_free(stream_);
  }
  const std::string& error() const { return error_; }

 private:
  pa_simple* stream_ = nullptr;
  std::string error_;
  std::jthread thread_;
};

class PulseLevels : public AudioFixture {
 protected:
  static void SetUpTestSuite() {
    daemon_ = std::make_unique<PulseDaemon>(std::vector<std::string>{"mic"});
    if (daemon_->running()) daemon_->use();
  }
  static void TearDownTestSuite() { daemon_.reset(); }
  void SetUp() override { ASSERT_TRUE(daemon_->running()) << daemon_->error(); }

  // Until the stored measurement satisfies `pred`.
  template <class P>
  bool measured(P pred) {
    return eventually([&] { return pred(data()); }, std::chrono::seconds(10));
  }

  static inline std::unique_ptr<PulseDaemon> daemon_;
};

TEST_F(PulseLevels, ATonePlayedThroughTheDefaultSinkRaisesTheSpeakerLevelUntilItStops) {
  // Sources first (the monitors of both sinks), then the sinks; "test" is the default of each side.
  EXPECT_EQ(ok("get_audio_devices"), Json::parse(R"([{"name":"test.monitor","is_default":true,"is_input":true},
    {"name":"mic.monitor","is_default":false,"is_input":true},{"name":"test","is_default":true,"is_input":false},
    {"name":"mic","is_default":false,"is_input":false}])"));

  set_config([](AudioConfig& c) { c.input_device = "mic.monitor"; });
  ASSERT_EQ(call("start_audio_monitoring_with_mox"), "null");
  {
    Tone tone("test");
    ASSERT_EQ(tone.error(), "");
    // A half-scale sine has rms 0.354: full scale.
    ASSERT_TRUE(measured([](const AudioData& d) { return d.output_level > 0.99f; })) << data().output_level;
    EXPECT_EQ(data().input_level, 0.0f);
  }
  ASSERT_TRUE(measured([](const AudioData& d) { return d.output_level == 0.0f; })) << data().output_level;
  auto last = requests().back()["data"]["parameter_values"];
  EXPECT_EQ(last[1]["id"], "KLVN_Audio_Output_Level");
  ASSERT_EQ(call("stop_audio_monitoring"), "null");
}

TEST_F(PulseLevels, AToneFedIntoTheChosenSourceRaisesTheMicrophoneLevelAlone) {
  ASSERT_EQ(call("update_audio_config", {{"config", Json::parse(R"({"enabled_parameters":[true,true],
    "input_device":"mic.monitor","output_device":"test","update_interval_ms":33})")}}),
            "null");
  ASSERT_EQ(call("start_audio_monitoring"), "null");
  {
    Tone tone("mic");
    ASSERT_EQ(tone.error(), "");
    ASSERT_TRUE(measured([](const AudioData& d) { return d.input_level > 0.99f; })) << data().input_level;
    EXPECT_EQ(data().output_level, 0.0f);
  }
  ASSERT_TRUE(measured([](const AudioData& d) { return d.input_level == 0.0f; }));
  ASSERT_EQ(call("stop_audio_monitoring"), "null");
}

TEST_F(PulseLevels, ASourceThatGoesAwayReadsAsSilence) {
  auto module = pactl("load-module module-null-sink sink_name=gone");
  ASSERT_FALSE(module.empty());
  set_config([](AudioConfig& c) { c.input_device = "gone.monitor"; });
  ASSERT_EQ(call("start_audio_monitoring"), "null");
  Tone tone("gone");
  ASSERT_EQ(tone.error(), "");
  ASSERT_TRUE(measured([](const AudioData& d) { return d.input_level > 0.99f; })) << data().input_level;
  LogCapture log;
  pactl("unload-module " + module);
  ASSERT_TRUE(measured([](const AudioData& d) { return d.input_level == 0.0f; })) << data().input_level;
  EXPECT_TRUE(eventually([&] { return log.contains("[Audio] Input stream error: "); }));
  ASSERT_EQ(call("stop_audio_monitoring"), "null");
}

TEST_F(PulseLevels, ASourceThatDoesNotExistFallsBackToTheDefaultOne) {
  set_config([](AudioConfig& c) { c.input_device = "no such source"; });
  ASSERT_EQ(call("start_audio_monitoring"), "null");
  ASSERT_TRUE(more("audio-data-update", 2));
  ASSERT_EQ(call("stop_audio_monitoring"), "null");
}

using WithoutSoundServer = AudioFixture;

TEST_F(WithoutSoundServer, NoDevicesAreListedAndAStartSaysThereIsNoInput) {
  const char* before = std::getenv("PULSE_SERVER");
  std::string saved = before ? before : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/kelvane/native", 1);
  EXPECT_EQ(ok("get_audio_devices"), Json::array());
  EXPECT_EQ(call("start_audio_monitoring"), "error: No input device available");
  if (before)
    setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace kelvane::audio::test
