/*
 * Plays generated tones through the audio player against a PulseDaemon started once for the suite
 * and measures what reaches the sink's monitor. Other tests check file errors, volume bounds,
 * command arguments, two playbacks at once and the bounded set of sound threads. write_tone writes
 * each test file with libsndfile in a fresh temporary directory per test. MonitorPeak records the
 * monitor on its own thread while playback runs and reports the largest absolute sample. Tests
 * that play call run_playback_job directly, go through the play_audio_file command, or spawn
 * play_audio on the runtime.
 */
#include "audio_player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <limits>
#include <thread>

#include "commands/general.h"
#include "support/pulse_daemon.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

using namespace kelvane;
using kelvane::audio_player::display_file_name;
using kelvane::audio_player::run_playback_job;
using kelvane::testing::FakeApp;
using kelvane::testing::LogCapture;
using kelvane::testing::pactl;
using kelvane::testing::PulseDaemon;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

constexpr int kRate = 44100;

// A 440 Hz tone written by libsndfile itself in the given container and encoding.
void write_tone(const fs::path& path, int format, double seconds, float amplitude) {
  // Zeroed first; libsndfile needs only rate, channels and format set for writing.
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << path << ": " << sf_strerror(nullptr);
  // 0.3 s at 44100 Hz is 13230 frames, each holding two equal samples.
  auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> data(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    data[2 * i] = data[2 * i + 1] = amplitude * static_cast<float>(std::sin(2 * M_PI * 440.0 * i / kRate));
  // A zero-length tone writes no frames, leaving a file with no sound in it.
  if (frames > 0) {
    EXPECT_EQ(sf_writef_float(f, data.data(), static_cast<sf_count_t>(frames)), (sf_count_t)frames);
  }
  sf_close(f);
}

// Records the null sink's monitor and keeps the highest sample seen.
class MonitorPeak {
 public:
  explicit MonitorPeak(const std::string& server) {
    // Float samples, so the peak is on the same scale as the tone's amplitude.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
    pa_buffer_attr attr{};
    // (uint32_t)-1 leaves the buffer's maximum length to the server.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = kRate / 100 * 8;  // 10 ms fragments
    int err = 0;
    stream_ = pa_simple_new(server.c_str(), "kelvane-test", PA_STREAM_RECORD, "test.monitor", "peak", &spec, nullptr,
                            &attr, &err);
    // On failure the error is kept for the test to assert and no reader starts, so finish()
    // returns 0.
    if (!stream_) {
      error_ = pa_strerror(err);
      return;
    }
    reader_ = std::thread([this] { read(); });
  }
  ~MonitorPeak() { finish(); }

  const std::string& error() const { return error_; }
  // Reads a further 300 ms of the monitor, then stops; the peak of everything read.
  float finish() {
    // Setting stop_ does not end reading at once; read() goes on for 300 ms more so the sound's
    // tail is caught.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (stream_) pa_simple_free(stream_), stream_ = nullptr;
    return peak_;
  }

 private:
  // Each read takes 441 frames (10 ms); once stop_ is set these are counted up to kRate * 3 / 10 =
  // 13230 frames. A failed read ends the loop early, keeping the peak seen so far.
  void read() {
    std::vector<float> buf(441 * 2);
    std::size_t tail_frames = 0;
    while (tail_frames < kRate * 3 / 10) {
      int err = 0;
      if (pa_simple_read(stream_, buf.data(), buf.size() * sizeof(float), &err) < 0) return;
      // Only this thread writes peak_, and it reads and stores it in the same step, so no larger
      // value is lost.
      for (float s : buf) peak_ = std::max(peak_.load(), std::fabs(s));
      if (stop_) tail_frames += 441;
    }
  }
  pa_simple* stream_ = nullptr;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<float> peak_{0};
  std::string error_;
};

class AudioPlayback : public ::testing::Test {
 protected:
  // One daemon for the whole suite; SetUp checks before each test that it still runs.
  static void SetUpTestSuite() { daemon_ = std::make_unique<PulseDaemon>(); }
  static void TearDownTestSuite() { daemon_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(daemon_->running()) << daemon_->error();
    daemon_->use();
    // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/kelvane-audio-XXXXXX";
    dir = fs::path(mkdtemp(tmpl));
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps a failed cleanup from throwing in TearDown.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  static std::string server() { return daemon_->server(); }

  fs::path dir;
  static inline std::unique_ptr<PulseDaemon> daemon_;
};

TEST_F(AudioPlayback, EachFormatDecodesAndIsHeardAtTheSink) {
  // The lossy encodings are included, so the expected peak is a range rather than a value.
  struct Case {
    const char* name;
    int format;
  } cases[] = {
      {"tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  for (const auto& c : cases) {
    write_tone(dir / c.name, c.format, 0.3, 0.5f);
    // The monitor starts before playback, so the whole sound is recorded.
    MonitorPeak monitor(server());
    ASSERT_EQ(monitor.error(), "");
    LogCapture log;
    auto r = run_playback_job((dir / c.name).string(), 1.0f);
    EXPECT_TRUE(r) << c.name << ": " << (r ? "" : r.error());
    EXPECT_THAT(log.out(), ElementsAre(fmt::format("[AudioPlayer] Playing: {} (vol: 1)", c.name),
                                       "[AudioPlayer] Playback completed"));
    float peak = monitor.finish();
    // A 0.5 tone at volume 1 must arrive between 0.4 and 0.6.
    EXPECT_GT(peak, 0.4f) << c.name;
    EXPECT_LT(peak, 0.6f) << c.name;
  }
}

TEST_F(AudioPlayback, VolumeIsAppliedAtTheSinksMonitor) {
  write_tone(dir / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.5, 0.8f);
  {
    MonitorPeak monitor(server());
    ASSERT_EQ(monitor.error(), "");
    ASSERT_TRUE(run_playback_job((dir / "tone.wav").string(), 0.5f));
    float peak = monitor.finish();
    // A 0.8 tone at volume 0.5 arrives near 0.4; at volume 0 it must stay almost silent.
    EXPECT_NEAR(peak, 0.4f, 0.02f);
  }
  {
    MonitorPeak monitor(server());
    ASSERT_EQ(monitor.error(), "");
    ASSERT_TRUE(run_playback_job((dir / "tone.wav").string(), 0.0f));
    EXPECT_LT(monitor.finish(), 0.001f);
  }
}

TEST_F(AudioPlayback, FileErrors) {
  std::ofstream(dir / "notes.mp3") << "this is a text file, not a sound\n";
  fs::create_directory(dir / "folder.wav");
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  // Only the start of each error is checked, since the decoder's own text after the prefix may
  // vary.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {(dir / "missing.wav").string(), "Audio playback error: Failed to open audio file: No such file or directory (os error 2)"},
      {(dir / "folder.wav").string(), "Audio playback error: Failed to open audio file: Is a directory (os error 21)"},
      {(dir / "notes.mp3").string(), "Audio playback error: Failed to decode audio: "},
      // Opening a FIFO for reading waits for a writer that never comes; a device is no sound either.
      {(dir / "pipe.wav").string(), "Audio playback error: Failed to open audio file: not a regular file"},
      {"/dev/null", "Audio playback error: Failed to open audio file: not a regular file"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto r = run_playback_job(c.path, 0.25f);
    ASSERT_FALSE(r) << c.path;
    EXPECT_THAT(r.error(), StartsWith(c.error));
    // Each failing case still logs its Playing line first, with the file name only.
    EXPECT_THAT(log.out(), ElementsAre(fmt::format("[AudioPlayer] Playing: {} (vol: 0.25)", fs::path(c.path).filename().string())));
  }
}

TEST_F(AudioPlayback, VolumeBounds) {
  write_tone(dir / "empty.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.0, 0.5f);
  // A tone of zero seconds is accepted, but the player finds nothing to load in it.
  struct Case {
    float volume;
    const char* error;  // empty when accepted
  } cases[] = {
      {0.0f, ""},
      {1.0f, ""},
      {1.5f, "Audio playback error: Invalid volume level: 1.5. Must be between 0.0 and 1.0"},
      {-0.1f, "Audio playback error: Invalid volume level: -0.1. Must be between 0.0 and 1.0"},
      {std::numeric_limits<float>::quiet_NaN(), "Audio playback error: Invalid volume level: NaN. Must be between 0.0 and 1.0"},
      {std::numeric_limits<float>::infinity(), "Audio playback error: Invalid volume level: inf. Must be between 0.0 and 1.0"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto r = run_playback_job((dir / "empty.wav").string(), c.volume);
    // *c.error reads the first character, so an empty string marks an accepted volume.
    if (*c.error) {
      // A rejected volume fails before anything is logged.
      EXPECT_EQ(r ? "" : r.error(), c.error);
      EXPECT_TRUE(log.out().empty()) << c.error;
    } else {
      EXPECT_TRUE(r) << c.volume;
      // A sound without frames leaves nothing to play.
      EXPECT_THAT(log.out(), ElementsAre(fmt::format("[AudioPlayer] Playing: empty.wav (vol: {})", c.volume == 0 ? "0" : "1"),
                                         "[AudioPlayer] Warning: Failed to load audio file",
                                         "[AudioPlayer] Playback completed"));
    }
  }
}

TEST_F(AudioPlayback, CommandArgumentsAndAnswer) {
  FakeApp app;
  general::register_commands(app.commands);
  write_tone(dir / "short.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.1, 0.5f);
  std::string path = (dir / "short.wav").string();
  {
    LogCapture log;
    // Argument errors come from decoding the arguments, before the command runs, so nothing is
    // logged.
    EXPECT_EQ(app.invoke("play_audio_file", Json{{"filePath", path}, {"volume", 0.5}}).error(),
              "invalid args `nodeId` for command `play_audio_file`: command play_audio_file missing required key nodeId");
    EXPECT_EQ(app.invoke("play_audio_file", Json{{"nodeId", "n1"}, {"filePath", path}, {"volume", "loud"}}).error(),
              "invalid args `volume` for command `play_audio_file`: invalid type: string \"loud\", expected f32");
    EXPECT_TRUE(log.out().empty());
  }
  // An unknown key is ignored, and the command answers null.
  auto r = app.invoke("play_audio_file", Json{{"nodeId", "n1"}, {"filePath", path}, {"volume", 0.5}, {"extra", 1}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, OJson(nullptr));
  // An integer volume decodes as f32 and reaches the range check, whose message shows it as 2.
  EXPECT_EQ(app.invoke("play_audio_file", Json{{"nodeId", "n1"}, {"filePath", path}, {"volume", 2}}).error(),
            "Audio playback error: Invalid volume level: 2. Must be between 0.0 and 1.0");
}

TEST_F(AudioPlayback, TwoPlaybacksRunAtTheSameTime) {
  FakeApp app;
  general::register_commands(app.commands);
  write_tone(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, 0.3f);
  write_tone(dir / "b.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0, 0.3f);
  LogCapture log;
  auto play = [&](const char* name) {
    return app.invoke("play_audio_file", Json{{"nodeId", name}, {"filePath", (dir / name).string()}, {"volume", 1}});
  };
  // Each one-second tone plays on its own async thread, so the two overlap.
  auto first = std::async(std::launch::async, play, "a.wav");
  auto second = std::async(std::launch::async, play, "b.wav");
  auto r1 = first.get();
  auto r2 = second.get();
  ASSERT_TRUE(r1) << r1.error();
  ASSERT_TRUE(r2) << r2.error();
  // Both had started before either ended.
  auto lines = log.out();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], StartsWith("[AudioPlayer] Playing: "));
  EXPECT_THAT(lines[1], StartsWith("[AudioPlayer] Playing: "));
  EXPECT_EQ(lines[2], "[AudioPlayer] Playback completed");
  EXPECT_EQ(lines[3], "[AudioPlayer] Playback completed");
}

// Every sound of a full burst plays, burst after burst, over one connection with a stream per sound; and
// FIFOs in every place leave none of them taken.
TEST_F(AudioPlayback, FullBurstsAllPlayOverOneConnection) {
  using audio_player::kMaxPlayingSounds;
  write_tone(dir / "tone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4.0, 0.1f);
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  FakeApp app;
  // Spawns play_audio on the runtime's executor; use_future gives one future per sound.
  auto start = [&](const std::string& name) {
    return rt::asio::co_spawn(rt::Runtime::get().executor(),
                              audio_player::play_audio(app, "n", (dir / name).string(), 1.0f), rt::asio::use_future);
  };
  // Counts occurrences of part in text that do not overlap.
  auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::future<Result<void>>> pipes;
    // A full burst of FIFOs is refused; the burst of tones after it can only all play if none of
    // them kept its place.
    for (std::size_t i = 0; i < kMaxPlayingSounds; ++i) pipes.push_back(start("pipe.wav"));
    for (auto& f : pipes) {
      auto r = f.get();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Audio playback error: Failed to open audio file: not a regular file");
    }

    std::vector<std::future<Result<void>>> playing;
    for (std::size_t i = 0; i < kMaxPlayingSounds; ++i) playing.push_back(start("tone.wav"));
    // All sixteen streams at once, on one client (the last burst's may still be leaving the server).
    std::size_t streams = 0, clients = 0;
    // eventually retries until the server shows all the streams on a single client.
    EXPECT_TRUE(kelvane::testing::eventually([&] {
      streams = count(pactl("list short sink-inputs"), "\n") + 1;
      // One client named Kelvane means every sound shares a single connection.
      clients = count(pactl("list clients"), "application.name = \"Kelvane\"");
      return streams == kMaxPlayingSounds && clients == 1;
    })) << streams << " streams, " << clients << " clients";
    for (auto& f : playing) {
      auto r = f.get();
      EXPECT_TRUE(r) << r.error();
    }
  }
}

// Sounds hold threads of their own: with every place taken, the blocking pool still serves at once and
// one sound more is refused rather than queued.
TEST(SoundThreads, BoundedAndApartFromTheBlockingPool) {
  using audio_player::kMaxPlayingSounds;
  using audio_player::run_on_sound_thread;
  // Each held job counts down once, so wait returns when every place is taken.
  std::latch started(kMaxPlayingSounds);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> on_blocking_pool{0};
  auto hold = [&]() -> Result<void> {
    // Counts jobs that ran on the blocking pool; the check after release expects none.
    if (rt::Runtime::get().blocking_pool().get_executor().running_in_this_thread()) ++on_blocking_pool;
    started.count_down();
    open.wait();
    return {};
  };
  auto start = [](std::function<Result<void>()> job) {
    return rt::asio::co_spawn(rt::Runtime::get().executor(), run_on_sound_thread(std::move(job)), rt::asio::use_future);
  };
  std::vector<std::future<Result<void>>> playing;
  for (std::size_t i = 0; i < kMaxPlayingSounds; ++i) playing.push_back(start(hold));
  started.wait();

  auto quick = []() -> Result<void> { return {}; };
  // With every place taken, one more sound is refused at once rather than queued.
  auto refused = rt::block_on(run_on_sound_thread(quick));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Audio playback error: too many sounds are playing (at most 16)");
  // The blocking pool still runs a job at once, so the sound threads do not use its threads.
  EXPECT_EQ(rt::block_on(rt::spawn_blocking([] { return 7; })), 7);

  gate.set_value();
  for (auto& f : playing) EXPECT_TRUE(f.get());
  EXPECT_EQ(on_blocking_pool.load(), 0);
  // Every place is given back, also by a job that throws.
  auto throws = []() -> Result<void> { throw std::runtime_error("decoder blew up"); };
  // The exception passes out of run_on_sound_thread; the full burst after it shows its place was
  // returned.
  EXPECT_THROW(rt::block_on(run_on_sound_thread(throws)), std::runtime_error);
  for (auto& f : playing) f = start(quick);
  for (auto& f : playing) EXPECT_TRUE(f.get());
}

TEST(AudioPlayerNoServer, EveryCallFailsAtTheOutputWhateverTheVolume) {
  const char* old = std::getenv("PULSE_SERVER");
  std::string saved = old ? old : "";
  // A socket path that cannot exist, so connecting to the server fails.
  setenv("PULSE_SERVER", "unix:/nonexistent/kelvane/pulse/native", 1);
  FakeApp app;
  LogCapture log;
  // Even the out-of-range 1.5 fails at the output, so the output is set up before the volume or
  // file is checked.
  for (float volume : {0.5f, 1.5f}) {
    auto r = rt::block_on(audio_player::play_audio(app, "n", "/nonexistent.wav", volume));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), StartsWith("Failed to create audio player: Failed to create audio output stream: "));
  }
  // The failure is only returned; nothing is logged.
  EXPECT_TRUE(log.out().empty());
  // Puts the environment back as it was, so later tests reach the daemon.
  if (old)
    setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

TEST(AudioPlayerFileName, LastComponentAsTheLogShowsIt) {
  // Root and .. give empty names, a trailing slash or . gives the directory's own name, and an
  // invalid UTF-8 byte shows as the replacement character.
  struct Case {
    std::string path, shown;
  } cases[] = {
      {"/home/u/sounds/ding.mp3", "ding.mp3"}, {"ding.mp3", "ding.mp3"},   {"/", ""},
      {"/home/u/..", ""},                      {"sounds/", "sounds"},       {"sounds/.", "sounds"},
      {"", ""},                                {"a//b.wav", "b.wav"},       {"/x/\xff.wav", "\xEF\xBF\xBD.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_file_name(c.path), c.shown) << c.path;
}

}  // namespace
