// The monitor against a real PulseAudio daemon: a tone played into a null sink moves the levels.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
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

// The real facility, with what each stream's data calls carried counted: how many calls and how
// many milliseconds of sound, per source.
class CountingFacility : public platform::audio::AudioFacility {
 public:
  struct Count {
    std::atomic<std::size_t> calls{0};
    std::atomic<std::size_t> bytes{0};
    std::atomic<std::size_t> bytes_per_ms{0};
    double ms() const {
      auto rate = bytes_per_ms.load();
      return rate ? static_cast<double>(bytes.load()) / static_cast<double>(rate) : 0.0;
    }
  };

  explicit CountingFacility(std::shared_ptr<platform::audio::AudioFacility> real) : real_(std::move(real)) {}

  std::shared_ptr<Count> count(const std::string& source) {
    std::lock_guard lk(mutex_);
    auto& c = counts_[source];
    if (!c) c = std::make_shared<Count>();
    return c;
  }

  Result<std::vector<platform::audio::Device>> devices(Direction d) override { return real_->devices(d); }
  std::optional<platform::audio::Device> default_device(Direction d) override { return real_->default_device(d); }
  Result<std::vector<platform::audio::ConfigRange>> supported_input_configs(const platform::audio::Device& d) override {
    return real_->supported_input_configs(d);
  }
  Result<std::pair<platform::audio::StreamConfig, platform::audio::SampleFormat>> default_output_config(
      const platform::audio::Device& d) override {
    return real_->default_output_config(d);
  }
  Result<std::unique_ptr<platform::audio::CaptureStream>> build_capture_stream(
      const platform::audio::Device& device, const platform::audio::StreamConfig& config,
      platform::audio::SampleFormat format, platform::audio::DataHandler data,
      platform::audio::ErrorHandler error) override {
    auto c = count(device.source);
    c->bytes_per_ms = config.channels * config.sample_rate * sample_bytes(format) / 1000;
    auto counted = [c, data = std::move(data)](const void* p, std::size_t n) {
      c->calls.fetch_add(1);
      c->bytes.fetch_add(n);
      data(p, n);
    };
    return real_->build_capture_stream(device, config, format, std::move(counted), std::move(error));
  }

 private:
  static std::size_t sample_bytes(platform::audio::SampleFormat f) {
    using F = platform::audio::SampleFormat;
    return f == F::U8 || f == F::I8 ? 1 : f == F::I16 || f == F::U16 ? 2 : f == F::F64 || f == F::I64 ? 8 : 4;
  }
  std::shared_ptr<platform::audio::AudioFacility> real_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Count>> counts_;
};

// Each data call carries about one read's worth of sound: at short intervals no stream wakes more
// often than every 10 ms of sound, at long ones a call still carries no more than 100 ms.
TEST_F(PulseLevels, StreamsDeliverOneFragmentPerReadWithinBounds) {
  struct Case {
    std::uint64_t interval_ms;
    double fragment_ms;
  } cases[] = {{1, 10}, {33, 33}, {5000, 100}};
  // Each start opens the facility of its case.
  auto current = std::make_shared<std::shared_ptr<CountingFacility>>();
  app.registry.manage(std::make_shared<AudioBackend>(AudioBackend{[current] { return *current; }}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval_ms);
    auto facility = std::make_shared<CountingFacility>(platform::audio::open_pulse_facility());
    *current = facility;
    set_config([&](AudioConfig& config) {
      config.input_device = "mic.monitor";
      config.update_interval_ms = c.interval_ms;
    });
    ASSERT_EQ(call("start_audio_monitoring"), "null");
    auto input = facility->count("mic.monitor"), loopback = facility->count("test.monitor");
    // Half a second of sound on each stream, then no more than the fragments of that much sound.
    ASSERT_TRUE(eventually([&] { return input->ms() >= 500 && loopback->ms() >= 500; }, std::chrono::seconds(10)));
    ASSERT_EQ(call("stop_audio_monitoring"), "null");
    ASSERT_TRUE(monitors_settled(0));
    for (const auto* count : {input.get(), loopback.get()}) {
      double per_call = count->ms() / static_cast<double>(count->calls.load());
      EXPECT_GE(per_call, c.fragment_ms * 0.5) << count->calls.load() << " calls for " << count->ms() << " ms";
      EXPECT_LE(per_call, c.fragment_ms * 1.5) << count->calls.load() << " calls for " << count->ms() << " ms";
    }
  }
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
