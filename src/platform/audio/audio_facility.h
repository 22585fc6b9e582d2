#pragma once
// The audio capture facility the level monitor measures through: capture and playback devices, the
// defaults, the stream formats a device offers, and capture streams, also on a playback device (then
// the stream records what the device plays).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kelvane::platform::audio {

enum class Direction { Capture, Playback };

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };
std::string_view format_name(SampleFormat format);

struct Device {
  // Fails for a device whose name cannot be read.
  Result<std::string> name;
  // What a capture stream on this device records from; the backend's own address.
  std::string source;
};

struct ConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  // How much sound one data call carries: a reader that looks every so often needs no call more often.
  std::chrono::milliseconds fragment{20};
};

// Called on the facility's own thread: interleaved samples of the stream's format.
using DataHandler = std::function<void(const void* data, std::size_t bytes)>;
// Called on the facility's thread when the stream fails or its device goes away; no data follows.
using ErrorHandler = std::function<void(std::string_view description)>;

class CaptureStream {
 public:
  // Releasing a stream stops its handler calls before the destructor returns.
  virtual ~CaptureStream() = default;
  virtual Result<void> start() = 0;
};

class AudioFacility {
 public:
  virtual ~AudioFacility() = default;
  virtual Result<std::vector<Device>> devices(Direction direction) = 0;
  virtual std::optional<Device> default_device(Direction direction) = 0;
  virtual Result<std::vector<ConfigRange>> supported_input_configs(const Device& device) = 0;
  virtual Result<std::pair<StreamConfig, SampleFormat>> default_output_config(const Device& device) = 0;
  virtual Result<std::unique_ptr<CaptureStream>> build_capture_stream(const Device& device, const StreamConfig& config,
                                                                      SampleFormat format, DataHandler data,
                                                                      ErrorHandler error) = 0;
};

// Each user opens its own facility: the monitor for its run, the device list for one call.
using FacilityFactory = std::function<std::shared_ptr<AudioFacility>()>;

// The PulseAudio backend: sources are capture devices, sinks playback devices captured through their
// monitor sources; names are the server's own, defaults come from its server info. A facility that
// cannot reach a server lists nothing and has no defaults.
std::shared_ptr<AudioFacility> open_pulse_facility();

}  // namespace kelvane::platform::audio
