#pragma once
// Plays one sound file (MP3, WAV, Ogg Vorbis, FLAC) at a given volume on the default output device and
// reports when it has ended. The sounds playing at once share one server connection, each with its own
// stream, mixed by the sound server; none can be stopped early.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"
#include "common/runtime.h"
#include "shell/app_handle.h"

namespace kelvane::audio_player {

struct AudioPlayerError {
  enum class Kind { FileOpen, Decode, StreamOpen, Playback, InvalidVolume };
  Kind kind;
  std::string detail;  // the facility's or the system's own text
  float volume = 0;    // the refused volume, for InvalidVolume

  std::string display() const;
};

class AudioPlayer {
 public:
  // Joins the connection to the sound server that the playing sounds share, or makes it.
  static std::expected<AudioPlayer, AudioPlayerError> create();

  // Plays the file to its end. The volume is a linear gain in [0, 1].
  std::expected<void, AudioPlayerError> play(const std::string& path, float volume);

  AudioPlayer(AudioPlayer&&) noexcept;
  AudioPlayer& operator=(AudioPlayer&&) noexcept;
  ~AudioPlayer();

  struct Connection;

 private:
  explicit AudioPlayer(std::shared_ptr<Connection> connection);
  std::shared_ptr<Connection> connection_;
};

// What the log line shows of a path: its last component, "" for a root or a path ending in "..".
std::string display_file_name(const std::string& path);

// The blocking job of one playback: open the output, play, close.
Result<void> run_playback_job(std::string path, float volume);

// Sounds play on threads of their own, never on the blocking pool: a long sound holds up no file call,
// dialog or opener. At most this many play at once; one more is refused at once with kTooManySounds.
inline constexpr std::size_t kMaxPlayingSounds = 16;
inline constexpr const char* kTooManySounds = "Audio playback error: too many sounds are playing (at most 16)";

// Runs one playback job on the sound threads and answers with its result when it has ended.
rt::Task<Result<void>> run_on_sound_thread(std::function<Result<void>()> job);

// Plays the file on the sound threads and answers when the sound has ended. The application handle and
// the node id do not change the playback.
rt::Task<Result<void>> play_audio(AppHandle& app, std::string node_id, std::string file_path, float volume);

}  // namespace kelvane::audio_player
