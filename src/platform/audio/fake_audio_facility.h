#pragma once
// A scripted audio facility for tests: the devices, defaults, formats and failures are set before a
// facility is opened from it; the test then plays buffers into started streams and fails them.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_facility.h"

namespace kelvane::platform::audio {

struct FakeDevice {
  // nullopt: the name cannot be read.
  std::optional<std::string> name;
  std::vector<ConfigRange> input_configs{{2, 44100, 48000, SampleFormat::F32}};
  std::pair<StreamConfig, SampleFormat> output_config{{2, 48000}, SampleFormat::F32};
  std::optional<std::string> configs_error, build_error, start_error;
};

struct FakeDevices {
  std::vector<FakeDevice> capture, playback;
  std::optional<std::string> capture_error, playback_error;
  // Indexes into the lists; nullopt: no default device.
  std::optional<std::size_t> default_capture, default_playback;
};

class FakeAudio : public std::enable_shared_from_this<FakeAudio> {
 public:
  static std::shared_ptr<FakeAudio> create(FakeDevices devices);

  FacilityFactory opener();

  // Hands `samples` to the started stream on the named device (capture devices by their name,
  // playback devices by theirs); false when none is started there.
  template <class T>
  bool play(Direction direction, std::string_view device, const std::vector<T>& samples) {
    return play_bytes(direction, device, samples.data(), samples.size() * sizeof(T));
  }
  bool play_bytes(Direction direction, std::string_view device, const void* data, std::size_t bytes);
  // The stream on that device reports `description` as a failure; false when none is started there.
  bool fail_stream(Direction direction, std::string_view device, std::string description);

  // The configuration the started stream on that device was built with.
  std::optional<StreamConfig> stream_config(Direction direction, std::string_view device);
  // Streams built and not yet released.
  std::size_t open_streams() const;
  std::size_t opened_facilities() const;

  const FakeDevices& devices() const { return devices_; }

 private:
  friend class FakeFacility;
  friend class FakeStream;
  struct Stream {
    Direction direction;
    std::string source;
    StreamConfig config;
    DataHandler data;
    ErrorHandler error;
    bool started = false;
  };
  explicit FakeAudio(FakeDevices devices) : devices_(std::move(devices)) {}
  Stream* find(Direction direction, std::string_view device);

  const FakeDevices devices_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Stream>> streams_;
  std::size_t facilities_ = 0;
};

}  // namespace kelvane::platform::audio
