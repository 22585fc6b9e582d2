#include "platform/audio/fake_audio_facility.h"

#include <algorithm>

namespace kelvane::platform::audio {

class FakeStream : public CaptureStream {
 public:
  FakeStream(std::shared_ptr<FakeAudio> audio, FakeAudio::Stream* stream, std::optional<std::string> start_error)
      : audio_(std::move(audio)), stream_(stream), start_error_(std::move(start_error)) {}
  ~FakeStream() override {
    // Under the fake's lock: once released, no handler call is under way or follows.
    std::lock_guard lock(audio_->mutex_);
    std::erase_if(audio_->streams_, [&](const auto& s) { return s.get() == stream_; });
  }
  Result<void> start() override {
    if (start_error_) return fail(*start_error_);
    std::lock_guard lock(audio_->mutex_);
    stream_->started = true;
    return {};
  }

 private:
  std::shared_ptr<FakeAudio> audio_;
  FakeAudio::Stream* stream_;
  std::optional<std::string> start_error_;
};

class FakeFacility : public AudioFacility {
 public:
  explicit FakeFacility(std::shared_ptr<FakeAudio> audio) : audio_(std::move(audio)) {}

  Result<std::vector<Device>> devices(Direction direction) override {
    const auto& d = audio_->devices_;
    const auto& error = direction == Direction::Capture ? d.capture_error : d.playback_error;
    if (error) return fail(*error);
    std::vector<Device> out;
    const auto& l = list(direction);
    for (std::size_t i = 0; i < l.size(); ++i) out.push_back(device_of(l[i], direction, i));
    return out;
  }
  std::optional<Device> default_device(Direction direction) override {
    const auto& d = audio_->devices_;
    auto index = direction == Direction::Capture ? d.default_capture : d.default_playback;
    if (!index || *index >= list(direction).size()) return std::nullopt;
    return device_of(list(direction)[*index], direction, *index);
  }
  Result<std::vector<ConfigRange>> supported_input_configs(const Device& device) override {
    const auto* fake = find(device);
    if (fake->configs_error) return fail(*fake->configs_error);
    return fake->input_configs;
  }
  Result<std::pair<StreamConfig, SampleFormat>> default_output_config(const Device& device) override {
    const auto* fake = find(device);
    if (fake->configs_error) return fail(*fake->configs_error);
    return fake->output_config;
  }
  Result<std::unique_ptr<CaptureStream>> build_capture_stream(const Device& device, const StreamConfig& config, SampleFormat,
                                                              DataHandler data, ErrorHandler error) override {
    const auto* fake = find(device);
    if (fake->build_error) return fail(*fake->build_error);
    auto stream = std::make_unique<FakeAudio::Stream>(
        FakeAudio::Stream{direction_of(device), device.source, config, std::move(data), std::move(error)});
    auto* raw = stream.get();
    {
      std::lock_guard lock(audio_->mutex_);
      audio_->streams_.push_back(std::move(stream));
    }
    return std::unique_ptr<CaptureStream>(std::make_unique<FakeStream>(audio_, raw, fake->start_error));
  }

 private:
  const std::vector<FakeDevice>& list(Direction direction) const {
    return direction == Direction::Capture ? audio_->devices_.capture : audio_->devices_.playback;
  }
  // The source names the list and the index: "capture:0", "playback:2".
  static Device device_of(const FakeDevice& fake, Direction direction, std::size_t index) {
    Device d{fail(std::string("name cannot be read")), fmt_source(direction, index)};
    if (fake.name) d.name = *fake.name;
    return d;
  }
  static std::string fmt_source(Direction direction, std::size_t index) {
    return (direction == Direction::Capture ? "capture:" : "playback:") + std::to_string(index);
  }
  static Direction direction_of(const Device& device) {
    return device.source.starts_with("capture:") ? Direction::Capture : Direction::Playback;
  }
  const FakeDevice* find(const Device& device) const {
    auto direction = direction_of(device);
    auto index = std::stoul(device.source.substr(device.source.find(':') + 1));
    return &list(direction).at(index);
  }

  std::shared_ptr<FakeAudio> audio_;
};

std::shared_ptr<FakeAudio> FakeAudio::create(FakeDevices devices) {
  return std::shared_ptr<FakeAudio>(new FakeAudio(std::move(devices)));
}

FacilityFactory FakeAudio::opener() {
  return [self = shared_from_this()]() -> std::shared_ptr<AudioFacility> {
    {
      std::lock_guard lock(self->mutex_);
      ++self->facilities_;
    }
    return std::make_shared<FakeFacility>(self);
  };
}

FakeAudio::Stream* FakeAudio::find(Direction direction, std::string_view device) {
  const auto& l = direction == Direction::Capture ? devices_.capture : devices_.playback;
  for (auto& s : streams_) {
    if (!s->started || s->direction != direction) continue;
    auto index = std::stoul(s->source.substr(s->source.find(':') + 1));
    if (index < l.size() && l[index].name == device) return s.get();
  }
  return nullptr;
}

std::optional<StreamConfig> FakeAudio::stream_config(Direction direction, std::string_view device) {
  std::lock_guard lock(mutex_);
  auto* s = find(direction, device);
  if (!s) return std::nullopt;
  return s->config;
}

bool FakeAudio::play_bytes(Direction direction, std::string_view device, const void* data, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  auto* s = find(direction, device);
  if (!s) return false;
  s->data(data, bytes);
  return true;
}

bool FakeAudio::fail_stream(Direction direction, std::string_view device, std::string description) {
  std::lock_guard lock(mutex_);
  auto* s = find(direction, device);
  if (!s) return false;
  s->error(description);
  // No data follows a failure.
  s->started = false;
  return true;
}

std::size_t FakeAudio::open_streams() const {
  std::lock_guard lock(mutex_);
  return streams_.size();
}

std::size_t FakeAudio::opened_facilities() const {
  std::lock_guard lock(mutex_);
  return facilities_;
}

}  // namespace kelvane::platform::audio
