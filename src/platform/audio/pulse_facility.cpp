#include <fmt/format.h>
#include <pulse/pulseaudio.h>

#include <type_traits>

#include "platform/audio/audio_facility.h"

namespace kelvane::platform::audio {
namespace {

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

void signal_loop(void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }

// One main loop thread and one context, shared by a facility and the streams it built.
struct Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  std::string error;

  Connection() {
    loop = pa_threaded_mainloop_new();
    if (!loop) {
      error = "could not create a PulseAudio main loop";
      return;
    }
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Kelvane");
    if (!context) {
      error = "could not create a PulseAudio context";
      return;
    }
    pa_context_set_state_callback(context, [](pa_context*, void* l) { signal_loop(l); }, loop);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = pa_strerror(pa_context_errno(context));
      return;
    }
    if (pa_threaded_mainloop_start(loop) < 0) {
      error = "could not start the PulseAudio main loop";
      return;
    }
    LoopLock lock(loop);
    for (;;) {
      auto state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) return;
      if (!PA_CONTEXT_IS_GOOD(state)) {
        error = pa_strerror(pa_context_errno(context));
        return;
      }
      pa_threaded_mainloop_wait(loop);
    }
  }

  ~Connection() {
    if (!loop) return;
    if (context) {
      {
        LoopLock lock(loop);
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
      }
    }
    pa_threaded_mainloop_stop(loop);
    if (context) pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
  }

  bool ready() const { return error.empty(); }
  std::string last_error() const { return pa_strerror(pa_context_errno(context)); }

  // Waits, with the loop locked, until the operation is done; callbacks signal the loop.
  void finish(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(op);
  }
};

struct SpecReply {
  pa_threaded_mainloop* loop;
  std::optional<pa_sample_spec> spec;
};

// What the server can hand over in a format the monitor reads; otherwise it converts to float.
SampleFormat offered_format(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE: return SampleFormat::I32;
    default: return SampleFormat::F32;
  }
}

std::optional<pa_sample_format_t> pulse_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

class PulseStream : public CaptureStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, pa_stream* stream, std::string source,
              std::chrono::milliseconds fragment, DataHandler data, ErrorHandler error)
      : connection_(std::move(connection)),
        stream_(stream),
        source_(std::move(source)),
        fragment_(fragment),
        data_(std::move(data)),
        error_(std::move(error)) {
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_read, this);
  }

  ~PulseStream() override {
    LoopLock lock(connection_->loop);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) && pa_stream_get_state(stream_) != PA_STREAM_UNCONNECTED)
      pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  Result<void> start() override {
    LoopLock lock(connection_->loop);
    const pa_sample_spec* spec = pa_stream_get_sample_spec(stream_);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // The server hands over one fragment per wake-up of this stream's thread.
    auto usec = static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(fragment_).count());
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(usec, spec));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0) return fail(connection_->last_error());
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) {
        started_ = true;
        return {};
      }
      if (!PA_STREAM_IS_GOOD(state)) return fail(connection_->last_error());
      pa_threaded_mainloop_wait(connection_->loop);
    }
  }

 private:
  static void on_state(pa_stream* s, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    signal_loop(self->connection_->loop);
    // Failures before the start are the start's own answer.
    if (self->started_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && !self->reported_) {
      self->reported_ = true;
      auto state = pa_stream_get_state(s);
      self->error_(state == PA_STREAM_TERMINATED ? "the device was removed" : self->connection_->last_error());
    }
  }

  static void on_read(pa_stream* s, size_t, void* self_ptr) {
    auto* self = static_cast<PulseStream*>(self_ptr);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (no data but a length) is skipped.
      if (data) self->data_(data, bytes);
      pa_stream_drop(s);
    }
  }

  std::shared_ptr<Connection> connection_;
  pa_stream* stream_;
  std::string source_;
  std::chrono::milliseconds fragment_;
  DataHandler data_;
  ErrorHandler error_;
  // Touched only with the loop locked.
  bool started_ = false;
  bool reported_ = false;
};

class PulseFacility : public AudioFacility {
 public:
  PulseFacility() : connection_(std::make_shared<Connection>()) {}

  Result<std::vector<Device>> devices(Direction direction) override {
    if (direction == Direction::Capture) return list<pa_source_info>(pa_context_get_source_info_list);
    return list<pa_sink_info>(pa_context_get_sink_info_list);
  }

  std::optional<Device> default_device(Direction direction) override {
    if (!connection_->ready()) return std::nullopt;
    struct Reply {
      pa_threaded_mainloop* loop;
      std::string source, sink;
    } reply{connection_->loop, {}, {}};
    {
      LoopLock lock(connection_->loop);
      connection_->finish(pa_context_get_server_info(
          connection_->context,
          [](pa_context*, const pa_server_info* i, void* r) {
            auto* reply = static_cast<Reply*>(r);
            if (i && i->default_source_name) reply->source = i->default_source_name;
            if (i && i->default_sink_name) reply->sink = i->default_sink_name;
            signal_loop(reply->loop);
          },
          &reply));
    }
    const auto& name = direction == Direction::Capture ? reply.source : reply.sink;
    if (name.empty()) return std::nullopt;
    // The default must name a device that exists (a server may keep a default that has gone).
    auto listed = devices(direction);
    if (!listed) return std::nullopt;
    for (auto& d : *listed)
      if (d.name && *d.name == name) return std::move(d);
    return std::nullopt;
  }

  Result<std::vector<ConfigRange>> supported_input_configs(const Device& device) override {
    auto spec = source_spec(device.source);
    if (!spec) return fail(spec.error());
    return std::vector<ConfigRange>{
        {static_cast<std::uint16_t>(spec->channels), spec->rate, spec->rate, offered_format(spec->format)}};
  }

  Result<std::pair<StreamConfig, SampleFormat>> default_output_config(const Device& device) override {
    if (!device.name) return fail(device.name.error());
    auto spec = sink_spec(*device.name);
    if (!spec) return fail(spec.error());
    return std::pair{StreamConfig{static_cast<std::uint16_t>(spec->channels), spec->rate}, offered_format(spec->format)};
  }

  Result<std::unique_ptr<CaptureStream>> build_capture_stream(const Device& device, const StreamConfig& config,
                                                              SampleFormat format, DataHandler data,
                                                              ErrorHandler error) override {
    if (!connection_->ready()) return fail(connection_->error);
    auto pf = pulse_format(format);
    if (!pf) return fail(fmt::format("PulseAudio cannot deliver {} samples", format_name(format)));
    pa_sample_spec spec{*pf, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (!pa_sample_spec_valid(&spec))
      return fail(fmt::format("invalid stream configuration: {} channels at {} Hz", config.channels, config.sample_rate));
    LoopLock lock(connection_->loop);
    pa_stream* stream = pa_stream_new(connection_->context, "Kelvane level", &spec, nullptr);
    if (!stream) return fail(connection_->last_error());
    return std::unique_ptr<CaptureStream>(
        std::make_unique<PulseStream>(connection_, stream, device.source, config.fragment, std::move(data),
                                     std::move(error)));
  }

 private:
  Result<pa_sample_spec> source_spec(const std::string& source) {
    return spec_of<pa_source_info>(source, pa_context_get_source_info_by_name);
  }
  Result<pa_sample_spec> sink_spec(const std::string& sink) {
    return spec_of<pa_sink_info>(sink, pa_context_get_sink_info_by_name);
  }

  struct ListReply {
    pa_threaded_mainloop* loop;
    std::vector<Device> devices;
    bool failed = false;
  };

  template <class Info>
  static void store_device(pa_context*, const Info* i, int eol, void* r) {
    auto* reply = static_cast<ListReply*>(r);
    if (eol < 0) reply->failed = true;
    if (i && eol == 0) {
      // A sink is recorded through its monitor source.
      if constexpr (std::is_same_v<Info, pa_sink_info>)
        reply->devices.push_back({std::string(i->name), i->monitor_source_name});
      else
        reply->devices.push_back({std::string(i->name), i->name});
    }
    if (eol != 0) signal_loop(reply->loop);
  }

  template <class Info>
  Result<std::vector<Device>> list(pa_operation* (*query)(pa_context*, void (*)(pa_context*, const Info*, int, void*),
                                                          void*)) {
    if (!connection_->ready()) return fail(connection_->error);
    ListReply reply{connection_->loop, {}, false};
    LoopLock lock(connection_->loop);
    pa_operation* op = query(connection_->context, store_device<Info>, &reply);
    if (!op) return fail(connection_->last_error());
    connection_->finish(op);
    if (reply.failed) return fail(connection_->last_error());
    return std::move(reply.devices);
  }

  template <class Info>
  static void store_spec(pa_context*, const Info* i, int eol, void* r) {
    auto* reply = static_cast<SpecReply*>(r);
    if (i && eol == 0) reply->spec = i->sample_spec;
    if (eol != 0) signal_loop(reply->loop);
  }

  // One device's sample spec through the by-name query of its kind.
  template <class Info>
  Result<pa_sample_spec> spec_of(const std::string& name,
                                 pa_operation* (*query)(pa_context*, const char*,
                                                        void (*)(pa_context*, const Info*, int, void*), void*)) {
    if (!connection_->ready()) return fail(connection_->error);
    SpecReply reply{connection_->loop, std::nullopt};
    LoopLock lock(connection_->loop);
    pa_operation* op = query(connection_->context, name.c_str(), store_spec<Info>, &reply);
    if (!op) return fail(connection_->last_error());
    connection_->finish(op);
    if (!reply.spec) return fail(fmt::format("no such device: {}", name));
    return *reply.spec;
  }

  std::shared_ptr<Connection> connection_;
};

}  // namespace

std::shared_ptr<AudioFacility> open_pulse_facility() { return std::make_shared<PulseFacility>(); }

}  // namespace kelvane::platform::audio
