#include "audio_player.h"

#include <fmt/format.h>
#include <pulse/pulseaudio.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "common/utf8.h"
#include "common/log.h"
#include "common/text.h"

namespace kelvane::audio_player {
namespace {

using Kind = AudioPlayerError::Kind;

constexpr std::size_t kReaderBuffer = 8192;
constexpr sf_count_t kChunkFrames = 4096;
constexpr pa_usec_t kBufferUsec = 200 * 1000;

AudioPlayerError error(Kind kind, std::string detail) { return AudioPlayerError{kind, std::move(detail), 0}; }

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// --- libsndfile reading through our own buffered stdio reader -------------------------------------------

struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct SndClose {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

sf_count_t vio_length(void* user) {
  struct stat st {};
  if (fstat(fileno(static_cast<FILE*>(user)), &st) != 0) return -1;
  return st.st_size;
}
sf_count_t vio_seek(sf_count_t offset, int whence, void* user) {
  auto* f = static_cast<FILE*>(user);
  if (fseeko(f, offset, whence) != 0) return -1;
  return ftello(f);
}
sf_count_t vio_read(void* ptr, sf_count_t count, void* user) {
  return static_cast<sf_count_t>(std::fread(ptr, 1, static_cast<std::size_t>(count), static_cast<FILE*>(user)));
}
sf_count_t vio_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t vio_tell(void* user) { return ftello(static_cast<FILE*>(user)); }

SF_VIRTUAL_IO reader_io{vio_length, vio_seek, vio_read, vio_write, vio_tell};

std::optional<AudioPlayerError> refuse_unless_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return error(Kind::FileOpen, os_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return error(Kind::FileOpen, "not a regular file");
  return std::nullopt;
}

// Only a regular file is read. A FIFO, device or socket is refused before it is opened (opening one can
// block for ever or act on a device), and the open itself cannot block: what took the path's place
// between the look and the open is refused on the opened file.
std::expected<std::unique_ptr<FILE, FileClose>, AudioPlayerError> open_regular_file(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::unexpected(error(Kind::FileOpen, os_error(errno)));
  if (auto refused = refuse_unless_regular(st)) return std::unexpected(std::move(*refused));
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(error(Kind::FileOpen, os_error(errno)));
  std::unique_ptr<FILE, FileClose> file(fdopen(fd, "rb"));
  if (!file) {
    int code = errno;
    close(fd);
    return std::unexpected(error(Kind::FileOpen, os_error(code)));
  }
  if (fstat(fd, &st) != 0) return std::unexpected(error(Kind::FileOpen, os_error(errno)));
  if (auto refused = refuse_unless_regular(st)) return std::unexpected(std::move(*refused));
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return file;
}

}  // namespace

// --- PulseAudio: one threaded main loop and one context, shared by the sounds playing at once -------------

struct AudioPlayer::Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

  ~Connection() {
    if (!loop) return;
    if (context) {
      pa_threaded_mainloop_lock(loop);
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_threaded_mainloop_unlock(loop);
    }
    pa_threaded_mainloop_stop(loop);
    if (context) pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
  }
};

namespace {

void signal_loop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }
void on_context_state(pa_context*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }
void on_stream_event(pa_stream*, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }
void on_stream_request(pa_stream*, size_t, void* loop) { signal_loop(static_cast<pa_threaded_mainloop*>(loop)); }

struct Drain {
  pa_threaded_mainloop* loop;
  int success = 0;
};
void on_drained(pa_stream*, int success, void* user) {
  auto* d = static_cast<Drain*>(user);
  d->success = success;
  signal_loop(d->loop);
}

// Holds the main loop lock for its scope.
struct LoopLock {
  explicit LoopLock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop); }
  pa_threaded_mainloop* loop;
};

// One playback stream: the "sink" a sound is appended to.
struct Stream {
  pa_threaded_mainloop* loop;
  pa_stream* stream;
  ~Stream() {
    LoopLock lock(loop);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
};

std::string context_error(pa_context* c) { return pa_strerror(pa_context_errno(c)); }

}  // namespace

std::string AudioPlayerError::display() const {
  switch (kind) {
    case Kind::FileOpen:
      return fmt::format("Failed to open audio file: {}", detail);
    case Kind::Decode:
      return fmt::format("Failed to decode audio: {}", detail);
    case Kind::StreamOpen:
      return fmt::format("Failed to create audio output stream: {}", detail);
    case Kind::Playback:
      return fmt::format("Failed to play audio: {}", detail);
    case Kind::InvalidVolume:
      return fmt::format("Invalid volume level: {}. Must be between 0.0 and 1.0", text::f32(volume));
  }
  return detail;
}

AudioPlayer::AudioPlayer(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
AudioPlayer::AudioPlayer(AudioPlayer&&) noexcept = default;
AudioPlayer& AudioPlayer::operator=(AudioPlayer&&) noexcept = default;
AudioPlayer::~AudioPlayer() = default;

namespace {

using Connection = AudioPlayer::Connection;

std::expected<std::shared_ptr<Connection>, AudioPlayerError> connect_to_server() {
  auto c = std::make_shared<Connection>();
  c->loop = pa_threaded_mainloop_new();
  if (!c->loop) return std::unexpected(error(Kind::StreamOpen, "could not create the sound server's main loop"));
  c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), "Kelvane");
  if (!c->context) return std::unexpected(error(Kind::StreamOpen, "could not create a sound server context"));
  pa_context_set_state_callback(c->context, on_context_state, c->loop);
  // Never start a sound server of our own: the user's one is the output.
  if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return std::unexpected(error(Kind::StreamOpen, context_error(c->context)));
  if (pa_threaded_mainloop_start(c->loop) < 0)
    return std::unexpected(error(Kind::StreamOpen, "could not start the sound server's main loop"));
  {
    LoopLock lock(c->loop);
    for (;;) {
      auto state = pa_context_get_state(c->context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return std::unexpected(error(Kind::StreamOpen, context_error(c->context)));
      pa_threaded_mainloop_wait(c->loop);
    }
  }
  return c;
}

bool usable(Connection& c) {
  LoopLock lock(c.loop);
  return pa_context_get_state(c.context) == PA_CONTEXT_READY;
}

// The sounds that overlap share one connection, each with a stream of its own: a burst of sounds costs
// the server one client, not one each. It closes with the last sound that holds it, so a server that
// went away or moved is found again by the next sound.
std::expected<std::shared_ptr<Connection>, AudioPlayerError> shared_connection() {
  struct Shared {
    std::mutex mutex;
    std::weak_ptr<Connection> current;
  };
  // Never destroyed: a sound may still start while the process ends.
  static Shared* shared = new Shared();
  std::lock_guard lock(shared->mutex);
  if (auto held = shared->current.lock(); held && usable(*held)) return held;
  auto made = connect_to_server();
  if (made) shared->current = *made;
  return made;
}

}  // namespace

std::expected<AudioPlayer, AudioPlayerError> AudioPlayer::create() {
  auto connection = shared_connection();
  if (!connection) return std::unexpected(std::move(connection.error()));
  return AudioPlayer(std::move(*connection));
}

namespace {

using Played = std::expected<void, AudioPlayerError>;

Played playback_error(pa_context* context) { return std::unexpected(error(Kind::Playback, context_error(context))); }

// A sound file opened for decoding, with the sample layout it plays in.
struct Sound {
  std::unique_ptr<FILE, FileClose> file;
  std::unique_ptr<SNDFILE, SndClose> sound;
  pa_sample_spec spec;
};

std::expected<Sound, AudioPlayerError> open_sound(const std::string& path) {
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  std::setvbuf(file->get(), nullptr, _IOFBF, kReaderBuffer);
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndClose> sound(sf_open_virtual(&reader_io, SFM_READ, &info, file->get()));
  if (!sound) return std::unexpected(error(Kind::Decode, sf_strerror(nullptr)));
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(std::max(info.samplerate, 0)),
                      static_cast<uint8_t>(std::clamp(info.channels, 0, 255))};
  if (info.channels <= 0 || info.channels > static_cast<int>(PA_CHANNELS_MAX) || !pa_sample_spec_valid(&spec))
    return std::unexpected(
        error(Kind::Decode, fmt::format("unsupported layout: {} channels at {} Hz", info.channels, info.samplerate)));
  return Sound{std::move(*file), std::move(sound), spec};
}

std::expected<pa_stream*, AudioPlayerError> new_stream(Connection& connection, const pa_sample_spec& spec) {
  LoopLock lock(connection.loop);
  if (pa_context_get_state(connection.context) != PA_CONTEXT_READY)
    return std::unexpected(error(Kind::Playback, context_error(connection.context)));
  pa_channel_map map;
  pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  pa_stream* raw = pa_stream_new(connection.context, "Kelvane sound", &spec, &map);
  if (!raw) return std::unexpected(error(Kind::Playback, context_error(connection.context)));
  return raw;
}

// Connects the stream to the default output and waits until it is ready.
Played connect_playback(Stream& stream, pa_context* context, const pa_sample_spec& spec) {
  LoopLock lock(stream.loop);
  pa_stream_set_state_callback(stream.stream, on_stream_event, stream.loop);
  pa_stream_set_write_callback(stream.stream, on_stream_request, stream.loop);
  // A short buffer, so that a sound effect starts and ends when it should rather than a server
  // default of up to two seconds later.
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  if (pa_stream_connect_playback(stream.stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0)
    return playback_error(context);
  for (;;) {
    auto state = pa_stream_get_state(stream.stream);
    if (state == PA_STREAM_READY) return {};
    if (!PA_STREAM_IS_GOOD(state)) return playback_error(context);
    pa_threaded_mainloop_wait(stream.loop);
  }
}

// Writes one decoded chunk, waiting for room in the stream as it drains.
Played write_chunk(Stream& stream, pa_context* context, const uint8_t* bytes, std::size_t left,
                   std::size_t frame_bytes) {
  LoopLock lock(stream.loop);
  while (left > 0) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream.stream))) return playback_error(context);
    std::size_t room = pa_stream_writable_size(stream.stream);
    if (room == static_cast<std::size_t>(-1)) return playback_error(context);
    std::size_t n = std::min(room, left);
    n -= n % frame_bytes;
    if (n == 0) {
      pa_threaded_mainloop_wait(stream.loop);
      continue;
    }
    if (pa_stream_write(stream.stream, bytes, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return playback_error(context);
    bytes += n;
    left -= n;
  }
  return {};
}

// Decodes the whole sound into the stream; the number of frames written.
std::expected<sf_count_t, AudioPlayerError> write_sound(Stream& stream, pa_context* context, Sound& sound,
                                                        float volume) {
  const std::size_t frame_bytes = pa_frame_size(&sound.spec);
  std::vector<float> chunk(static_cast<std::size_t>(kChunkFrames) * sound.spec.channels);
  sf_count_t total = 0;
  for (;;) {
    sf_count_t frames = sf_readf_float(sound.sound.get(), chunk.data(), kChunkFrames);
    if (frames <= 0) break;
    total += frames;
    std::size_t samples = static_cast<std::size_t>(frames) * sound.spec.channels;
    // The volume is a linear gain on the decoded samples.
    for (std::size_t i = 0; i < samples; ++i) chunk[i] *= volume;
    auto written = write_chunk(stream, context, reinterpret_cast<const uint8_t*>(chunk.data()), samples * sizeof(float),
                               frame_bytes);
    if (!written) return std::unexpected(std::move(written.error()));
  }
  if (sf_error(sound.sound.get()) != SF_ERR_NO_ERROR)
    return std::unexpected(error(Kind::Decode, sf_strerror(sound.sound.get())));
  return total;
}

// Waits until the server has played everything written.
Played drain(Stream& stream, pa_context* context) {
  LoopLock lock(stream.loop);
  Drain drain{stream.loop};
  pa_operation* op = pa_stream_drain(stream.stream, on_drained, &drain);
  if (!op) return playback_error(context);
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(stream.loop);
  pa_operation_unref(op);
  if (!drain.success) return playback_error(context);
  return {};
}

}  // namespace

std::expected<void, AudioPlayerError> AudioPlayer::play(const std::string& path, float volume) {
  if (!(volume >= 0.0f && volume <= 1.0f)) return std::unexpected(AudioPlayerError{Kind::InvalidVolume, "", volume});
  log::out("[AudioPlayer] Playing: {} (vol: {})", log::escape(display_file_name(path)), text::f32(volume));
  auto sound = open_sound(path);
  if (!sound) return std::unexpected(std::move(sound.error()));
  auto raw = new_stream(*connection_, sound->spec);
  if (!raw) return std::unexpected(std::move(raw.error()));
  Stream stream{connection_->loop, *raw};
  pa_context* context = connection_->context;
  if (auto connected = connect_playback(stream, context, sound->spec); !connected) return connected;
  auto total = write_sound(stream, context, *sound, volume);
  if (!total) return std::unexpected(std::move(total.error()));
  if (*total == 0) {
    log::out("[AudioPlayer] Warning: Failed to load audio file");
  } else if (auto drained = drain(stream, context); !drained) {
    return drained;
  }
  log::out("[AudioPlayer] Playback completed");
  return {};
}

std::string display_file_name(const std::string& path) {
  // The last component, with "." steps and repeated or trailing separators ignored.
  std::string_view rest = path;
  std::string_view last;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (last == "..") return "";
  return utf8::lossy(last);
}

Result<void> run_playback_job(std::string path, float volume) {
  auto player = AudioPlayer::create();
  if (!player) return fail(fmt::format("Failed to create audio player: {}", player.error().display()));
  auto played = player->play(path, volume);
  if (!played) return fail(fmt::format("Audio playback error: {}", played.error().display()));
  return {};
}

namespace {

static_assert(kMaxPlayingSounds == 16, "kTooManySounds names the bound");

// A pool as large as the bound, so an admitted sound never waits for a thread. Never destroyed: a
// sound may still be playing while the process ends.
struct SoundThreads {
  rt::asio::thread_pool pool{kMaxPlayingSounds};
  std::atomic<std::size_t> playing{0};
};

SoundThreads& sound_threads() {
  static SoundThreads* threads = new SoundThreads();
  return *threads;
}

bool take_sound_place(SoundThreads& threads) {
  std::size_t now = threads.playing.load();
  do {
    if (now >= kMaxPlayingSounds) return false;
  } while (!threads.playing.compare_exchange_weak(now, now + 1));
  return true;
}

}  // namespace

rt::Task<Result<void>> run_on_sound_thread(std::function<Result<void>()> job) {
  auto& threads = sound_threads();
  if (!take_sound_place(threads)) co_return fail(kTooManySounds);
  // The place is given back on the sound thread before the answer travels, even when the job throws.
  auto guarded = [job = std::move(job), &threads]() {
    struct Release {
      SoundThreads& threads;
      ~Release() { threads.playing.fetch_sub(1); }
    } release{threads};
    return job();
  };
  auto run = rt::detail::run_blocking_value(std::move(guarded));
  auto out = co_await rt::run_on(threads.pool.get_executor(), std::move(run));
  co_return std::move(*out);
}

rt::Task<Result<void>> play_audio(AppHandle& app, std::string node_id, std::string file_path, float volume) {
  std::function<Result<void>()> job = [path = std::move(file_path), volume]() {
    return run_playback_job(path, volume);
  };
  try {
    co_return co_await run_on_sound_thread(std::move(job));
  } catch (const std::exception& e) {
    co_return fail(fmt::format("Task join error: {}", e.what()));
  }
}

}  // namespace kelvane::audio_player
