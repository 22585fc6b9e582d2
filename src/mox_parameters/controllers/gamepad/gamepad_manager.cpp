#include "mox_parameters/controllers/gamepad/gamepad_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <mutex>
#include <system_error>

#include "common/emit.h"
#include "common/log.h"
#include "common/polling_thread.h"
#include "mox_parameters/controllers/gamepad/gamepad_parameters.h"
#include "mox_parameters/controllers/gamepad/pad_records.h"
#include "mox_parameters/controllers/gamepad/xinput_reader.h"
#include "platform/gamepad/sdl_pads.h"

namespace kelvane::gamepad {
namespace {

constexpr auto kStartWait = std::chrono::seconds(2);

// Asked of every library pad on every cycle, so it compares in place.
bool xinput_named(const std::string& name) {
  auto contains = [&](std::string_view word) {
    return std::search(name.begin(), name.end(), word.begin(), word.end(),
                       [](unsigned char a, unsigned char b) { return std::tolower(a) == b; }) != name.end();
  };
  return contains("xbox") || contains("xinput");
}

const char* mapping_word(pg::MappingSource m) {
  switch (m) {
    case pg::MappingSource::Database: return "database";
    case pg::MappingSource::Driver: return "driver";
    default: return "none";
  }
}

bool differs(float a, float b) { return std::abs(a - b) > kChangeThreshold; }

// "xinput_" and an unsigned decimal, one leading "+" allowed.
std::optional<std::uint32_t> xinput_index(const std::string& id) {
  constexpr std::string_view prefix = "xinput_";
  if (!id.starts_with(prefix)) return std::nullopt;
  std::string_view rest = std::string_view(id).substr(prefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

bool trigger_button(pg::PadButton b) { return b == pg::PadButton::LeftTrigger || b == pg::PadButton::RightTrigger; }

bool system_button(pg::PadButton b) {
  return b == pg::PadButton::Select || b == pg::PadButton::Start || b == pg::PadButton::Mode;
}

}  // namespace

GamepadBackends gamepad_backends_of(AppHandle& app) {
  if (app.states().has<GamepadBackends>()) return app.states().get<GamepadBackends>();
  return {platform::gamepad::open_sdl_pad_library, platform::gamepad::open_sdl_xinput};
}

GamepadMonitor::GamepadMonitor(AppHandle& app, std::shared_ptr<SharedGamepadState> state, bool feed,
                               std::uint64_t generation, std::shared_ptr<pg::PadLibrary> library,
                               std::shared_ptr<pg::XInput> xinput)
    : app_(&app), state_(std::move(state)), feed_(feed), generation_(generation), library_(std::move(library)),
      xinput_(std::move(xinput)) {}

bool GamepadMonitor::initial_scan() {
  {
    auto s = state_->lock();
    if (!s) return false;
    auto& st = **s;
    st.gamepads.clear();
    log::out("Scanning for gamepads...");
    for (const auto& found : enumerate_xinput_controllers(*xinput_, st.xinput_slots)) {
      log::out("Found XInput controller: {} - {}", found.id, found.name);
      auto index = xinput_index(found.id);
      if (!index) {
        log::err("Warning: Invalid XInput controller ID format: {}", found.id);
        continue;
      }
      if (auto pad = read_xinput_state(*xinput_, st.xinput_slots, *index))
        st.gamepads[pad->id] = std::move(*pad);
      else
        log::err("Warning: Failed to get initial state for XInput controller {}", *index);
    }
    std::size_t count = st.gamepads.size();
    for (const auto& pad : library_->connected_pads()) {
      if (xinput_named(pad.name)) {
        log::out("Skipping Xbox controller '{}' - already handled by XInput", pad.name);
        continue;
      }
      ++count;
      log::out("Found gamepad: {} - {} (mapping: {})", pad.id, pad.name, mapping_word(pad.mapping));
      bool triggers = library_->button(pad.id, pg::PadButton::LeftTrigger) ||
                      library_->button(pad.id, pg::PadButton::RightTrigger) ||
                      library_->axis(pad.id, pg::PadAxis::LeftTrigger) != 0.0f ||
                      library_->axis(pad.id, pg::PadAxis::RightTrigger) != 0.0f;
      log::out("  Trigger support: {}", triggers ? "Available" : "Limited or none");
      auto record = build_pad_record(pad.id, *library_);
      st.gamepads[record.id] = std::move(record);
    }
    log::out("Initial scan found {} gamepads", count);
    if (count == 0) {
      log::out("No gamepads detected initially. Waiting for connections...");
      log::out("If you have controllers connected, try unplugging and replugging them.");
    }
  }
  emit_list();
  return true;
}

bool GamepadMonitor::still_mine() {
  auto s = state_->lock();
  if (!s) return false;
  if (!(*s)->is_monitoring || (*s)->generation != generation_) {
    log::out("Stopping gamepad monitoring");
    return false;
  }
  return true;
}

bool GamepadMonitor::run_cycle() {
  if (!still_mine()) return false;
  changed_ = false;
  if (!handle_events()) return false;
  if (!update_xinput()) return false;
  if (!poll_library()) return false;
  fed_ = feed_ && feed_state_.inject_selected(*state_, *app_);
  quiet_cycles_ = changed_ ? 0 : std::min(quiet_cycles_ + 1, kBusyCycles + 1);
  return true;
}

// The feed keeps its 16 ms cycle; without it the cycle stays as long as pads keep changing.
std::chrono::milliseconds GamepadMonitor::pause() const {
  return fed_ || quiet_cycles_ <= kBusyCycles ? kCycleSleep : kQuietSleep;
}

void GamepadMonitor::emit_list() {
  std::vector<GamepadListEntry> list;
  {
    auto s = state_->lock();
    if (!s) return;
    list = gamepad_list(**s);
  }
  (void)emit(*app_, "gamepad-list-changed", list);
}

void GamepadMonitor::on_connected(std::uint32_t id) {
  auto info = library_->pad(id);
  if (!info) return;
  if (xinput_named(info->name)) {
    log::out("Skipping Xbox controller '{}' connection - handled by XInput", info->name);
    return;
  }
  log::out("Gamepad {} connected: {}", id, info->name);
  auto record = build_pad_record(id, *library_);
  {
    auto s = state_->lock();
    if (!s) return;
    (*s)->gamepads[record.id] = record.clone();
  }
  (void)emit(*app_, "gamepad-connected", record);
  emit_list();
}

void GamepadMonitor::on_disconnected(const std::string& id) {
  log::out("Gamepad {} disconnected", id);
  {
    auto s = state_->lock();
    if (!s) return;
    (*s)->gamepads.erase(id);
  }
  (void)emit(*app_, "gamepad-disconnected", id);
  emit_list();
}

bool GamepadMonitor::handle_events() {
  using K = pg::PadEvent::Kind;
  while (auto ev = library_->next_event()) {
    changed_ = true;
    bool ok = true;
    switch (ev->kind) {
      case K::ButtonPressed:
        if (system_button(ev->button)) log::out("System button pressed: {}", button_name(ev->button));
        ok = handle_pad_button_change(*state_, *app_, ev->pad, ev->button, true, 1.0f);
        break;
      case K::ButtonReleased:
        ok = handle_pad_button_change(*state_, *app_, ev->pad, ev->button, false, 0.0f);
        break;
      case K::ButtonChanged: {
        float threshold = trigger_button(ev->button) ? kTriggerPressThreshold : kButtonPressThreshold;
        ok = handle_pad_button_change(*state_, *app_, ev->pad, ev->button, ev->value > threshold, ev->value);
        break;
      }
      case K::AxisChanged:
        ok = handle_pad_axis_change(*state_, *app_, ev->pad, ev->axis, ev->value);
        break;
      case K::Connected:
        on_connected(ev->pad);
        break;
      case K::Disconnected:
        on_disconnected(std::to_string(ev->pad));
        break;
      default:
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// Slots that were empty are asked again about once a second, so pads plugged in later are found; a
// quiet pause counts for the cycles it lasts.
void GamepadMonitor::rescan_xinput(GamepadState& s) {
  cycles_ += pause() == kQuietSleep ? kQuietCycleWeight : 1;
  if (cycles_ < kRescanCycles) return;
  cycles_ = 0;
  for (std::uint32_t i = 0; i < pg::kXInputUserCount; ++i)
    if (!s.xinput_slots[i] && probe_xinput_slot(*xinput_, s.xinput_slots, i)) announce_[i] = true;
}

void GamepadMonitor::post(const char* event, OJson payload, const char* warning) {
  outbox_.push_back({event, std::move(payload), warning});
}

void GamepadMonitor::send_posted() {
  for (const auto& out : outbox_)
    if (auto sent = app_->emit_json(out.event, out.payload); !sent && out.warning)
      log::err("Warning: Failed to emit {} change event: {}", out.warning, sent.error());
  outbox_.clear();
}

bool GamepadMonitor::update_xinput() {
  {
    auto s = state_->lock();
    if (!s) {
      log::err("Error: Failed to acquire gamepad state lock during XInput update: {}", s.error());
      return false;
    }
    post_xinput_changes(**s);
  }
  send_posted();
  return true;
}

void GamepadMonitor::post_xinput_changes(GamepadState& st) {
  rescan_xinput(st);
  bool list_changed = false;
  for (std::uint32_t i = 0; i < pg::kXInputUserCount; ++i) {
    bool had_slot = st.xinput_slots[i].has_value();
    auto pad = read_xinput_state(*xinput_, st.xinput_slots, i);
    if (!pad) {
      // A pad that stops answering is disconnected, not frozen at its last values.
      if (!had_slot || st.xinput_slots[i]) continue;
      auto stored = st.gamepads.find(xinput_id(i));
      if (stored != st.gamepads.end() && stored->second.connected) {
        stored->second.connected = false;
        post("gamepad-disconnected", rec::write(stored->first));
        list_changed = true;
        changed_ = true;
      }
      continue;
    }
    auto stored = st.gamepads.find(pad->id);
    if (stored == st.gamepads.end() || !stored->second.connected) {
      bool announce = std::exchange(announce_[i], false) || stored != st.gamepads.end();
      auto& slot = st.gamepads[pad->id] = std::move(*pad);
      changed_ = true;
      if (announce) {
        post("gamepad-connected", rec::write(slot));
        list_changed = true;
      }
      continue;
    }
    for (const auto& [name, b] : pad->buttons) {
      auto old = stored->second.buttons.find(name);
      if (old == stored->second.buttons.end()) continue;
      if (old->second.pressed == b.pressed && !differs(old->second.value, b.value)) continue;
      changed_ = true;
      post("gamepad-button-changed", button_changed_payload(name, pad->id, b.pressed, b.value), "button");
    }
    for (const auto& [name, a] : pad->axes) {
      auto old = stored->second.axes.find(name);
      if (old == stored->second.axes.end() || !differs(old->second.value, a.value)) continue;
      changed_ = true;
      post("gamepad-axis-changed", axis_changed_payload(name, pad->id, a.value), "axis");
    }
    stored->second = std::move(*pad);
  }
  if (list_changed) post("gamepad-list-changed", rec::write(gamepad_list(st)));
}

bool GamepadMonitor::poll_library() {
  for (const auto& info : library_->connected_pads()) {
    if (xinput_named(info.name)) continue;
    {
      auto s = state_->lock();
      if (!s) return false;
      post_library_changes(**s, info.id);
    }
    send_posted();
  }
  return true;
}

void GamepadMonitor::post_library_changes(GamepadState& st, std::uint32_t id) {
  auto key = std::to_string(id);
  auto it = st.gamepads.find(key);
  if (it == st.gamepads.end()) return;
  auto& pad = it->second;
  pad.power_info = power_info(library_->power(id));
  for (auto b : kPolledButtons) {
    auto data = library_->button(id, b);
    if (!data) continue;
    auto entry = pad.buttons.find(button_name(b));
    if (entry == pad.buttons.end()) continue;
    if (entry->second.pressed == data->pressed && !differs(entry->second.value, data->value)) continue;
    entry->second = {data->pressed, data->value};
    changed_ = true;
    post("gamepad-button-changed", button_changed_payload(entry->first, key, data->pressed, data->value));
    if (data->pressed && (b == pg::PadButton::Select || b == pg::PadButton::Start))
      log::out("System button {} = {}", entry->first, data->value);
  }
  for (auto a : kSticks) {
    float v = library_->axis(id, a);
    auto entry = pad.axes.find(axis_name(a));
    if (entry == pad.axes.end() || !differs(entry->second.value, v)) continue;
    entry->second.value = v;
    changed_ = true;
    post("gamepad-axis-changed", axis_changed_payload(entry->first, key, v));
  }
}

namespace {

std::mutex g_thread_mutex;
PollingThread g_thread;

void gamepad_monitor_thread(std::stop_token stop, AppHandle* app, std::shared_ptr<SharedGamepadState> state, bool feed,
                            std::uint64_t generation, GamepadBackends backends,
                            std::shared_ptr<std::promise<Result<void>>> ready) {
  log::out("Starting gamepad monitoring thread");
  auto library = backends.open_library();
  if (!library) {
    log::err("Failed to initialize gamepad system: {}", library.error());
    ready->set_value(fail(fmt::format("Failed to initialize gamepad system: {}", library.error())));
    return;
  }
  log::out("Gamepad library initialized successfully");
  ready->set_value({});
  GamepadMonitor monitor(*app, state, feed, generation, *library, backends.open_xinput());
  if (!monitor.initial_scan()) return;
  while (monitor.run_cycle()) {
    if (!pause_for(stop, monitor.pause())) {
      log::out("Stopping gamepad monitoring");
      break;
    }
  }
}

}  // namespace

Result<void> start_gamepad_monitor(AppHandle& app, std::shared_ptr<SharedGamepadState> state, bool feed) {
  auto ready = std::make_shared<std::promise<Result<void>>>();
  auto started = ready->get_future();
  std::uint64_t generation = 0;
  {
    std::lock_guard threads(g_thread_mutex);
    {
      auto s = state->lock();
      if (!s) return fail(s.error());
      (*s)->is_monitoring = true;
      generation = ++(*s)->generation;
    }
    // The running thread sees the new number and ends within its cycle.
    g_thread.join();
    try {
      g_thread = PollingThread(
          [&app, state, feed, generation, backends = gamepad_backends_of(app), ready](std::stop_token stop) mutable {
            gamepad_monitor_thread(std::move(stop), &app, std::move(state), feed, generation, std::move(backends),
                                   std::move(ready));
          });
    } catch (const std::system_error& e) {
      if (auto s = state->lock(); s && (*s)->generation == generation) (*s)->is_monitoring = false;
      return fail(fmt::format("Failed to start gamepad monitoring thread: {}", e.what()));
    }
  }
  if (started.wait_for(kStartWait) != std::future_status::ready) return {};
  auto result = started.get();
  if (!result)
    if (auto s = state->lock(); s && (*s)->generation == generation) (*s)->is_monitoring = false;
  return result;
}

void join_gamepad_monitor() {
  std::lock_guard threads(g_thread_mutex);
  g_thread.join();
}

}  // namespace kelvane::gamepad
