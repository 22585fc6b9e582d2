/*
 * Tests add pads with set_pad, edit one in place with change, drop it with remove_pad and queue
 * events with push; the PadLibrary overrides then answer from that map and queue. A pad marked not
 * connected is left out of connected_pads and pad but still answers button, axis, has_axis and
 * power. FakeXInput keeps plugged slots, each with a subtype and a state, and counts every
 * XInputGetState call, even calls for empty slots.
 */
#pragma once
// A game-controller library and an XInput whose pads and events a test writes by hand. They are
// shared between the test's thread and a monitoring thread, so every call takes one lock.
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gamepad/pad_library.h"
#include "platform/gamepad/xinput.h"

namespace kelvane::testing {

namespace pg = platform::gamepad;

// The defaults describe a connected pad named "Test Pad" with database mapping and no buttons or
// axes.
struct ScriptedPad {
  std::string name = "Test Pad";
  bool connected = true;
  pg::MappingSource mapping = pg::MappingSource::Database;
  std::map<pg::PadButton, pg::ButtonData> buttons;
  std::map<pg::PadAxis, float> axes;  // present keys are exposed axes
  pg::PowerState power;
};

class ScriptedPadLibrary : public pg::PadLibrary {
 public:
  void set_pad(std::uint32_t id, ScriptedPad pad) {
    std::lock_guard lk(m_);
    pads_[id] = std::move(pad);
  }
  // fn runs under the lock on the stored pad; at() throws std::out_of_range for an id never set.
  void change(std::uint32_t id, auto fn) {
    std::lock_guard lk(m_);
    fn(pads_.at(id));
  }
  void remove_pad(std::uint32_t id) {
    std::lock_guard lk(m_);
    pads_.erase(id);
  }
  void push(pg::PadEvent e) {
    std::lock_guard lk(m_);
    events_.push_back(e);
  }

  std::vector<pg::PadInfo> connected_pads() override {
    std::lock_guard lk(m_);
    std::vector<pg::PadInfo> out;
    for (auto& [id, p] : pads_)
      if (p.connected) out.push_back({id, p.name, p.mapping});
    return out;
  }
  // Events leave one per call in the order they were pushed; an empty queue gives nullopt.
  std::optional<pg::PadEvent> next_event() override {
    std::lock_guard lk(m_);
    if (events_.empty()) return std::nullopt;
    auto e = events_.front();
    events_.pop_front();
    return e;
  }
  std::optional<pg::PadInfo> pad(std::uint32_t id) override {
    std::lock_guard lk(m_);
    auto it = pads_.find(id);
    if (it == pads_.end() || !it->second.connected) return std::nullopt;
    return pg::PadInfo{id, it->second.name, it->second.mapping};
  }
  std::optional<pg::ButtonData> button(std::uint32_t id, pg::PadButton b) override {
    std::lock_guard lk(m_);
    auto it = pads_.find(id);
    if (it == pads_.end()) return std::nullopt;
    auto bt = it->second.buttons.find(b);
    if (bt == it->second.buttons.end()) return std::nullopt;
    return bt->second;
  }
  float axis(std::uint32_t id, pg::PadAxis a) override {
    std::lock_guard lk(m_);
    auto it = pads_.find(id);
    // An unknown pad and an absent axis both read 0.0f; has_axis tells them apart from a real
    // zero.
    if (it == pads_.end()) return 0.0f;
    auto ax = it->second.axes.find(a);
    return ax == it->second.axes.end() ? 0.0f : ax->second;
  }
  bool has_axis(std::uint32_t id, pg::PadAxis a) override {
    std::lock_guard lk(m_);
    auto it = pads_.find(id);
    return it != pads_.end() && it->second.axes.contains(a);
  }
  pg::PowerState power(std::uint32_t id) override {
    std::lock_guard lk(m_);
    auto it = pads_.find(id);
    // An unknown pad gives a default-constructed PowerState.
    return it == pads_.end() ? pg::PowerState{} : it->second.power;
  }

 private:
  std::mutex m_;
  std::map<std::uint32_t, ScriptedPad> pads_;
  std::deque<pg::PadEvent> events_;
};

// Slots answer only while a device is plugged in; each set_state bumps the packet number.
class FakeXInput : public pg::XInput {
 public:
  void plug(std::uint32_t index, std::uint8_t subtype = pg::kSubTypeGamepad) {
    std::lock_guard lk(m_);
    // Plugging, even into a slot already in use, resets its state to packet number 0 and a zeroed
    // gamepad.
    slots_[index] = Slot{subtype, {0, {}}};
  }
  void unplug(std::uint32_t index) {
    std::lock_guard lk(m_);
    slots_.erase(index);
  }
  void set_state(std::uint32_t index, pg::XInputGamepad g) {
    std::lock_guard lk(m_);
    // at() throws for an unplugged slot; the packet number rises on every call, even when the
    // input is the same.
    auto& s = slots_.at(index).state;
    ++s.dwPacketNumber;
    s.Gamepad = g;
  }
  int state_calls() {
    std::lock_guard lk(m_);
    return state_calls_;
  }

  // Only SubType is written into caps, and the flags argument is ignored.
  std::uint32_t XInputGetCapabilities(std::uint32_t i, std::uint32_t, pg::XInputCapabilities* caps) override {
    std::lock_guard lk(m_);
    auto it = slots_.find(i);
    if (it == slots_.end()) return pg::kXInputNotConnected;
    caps->SubType = it->second.subtype;
    return pg::kXInputSuccess;
  }
  std::uint32_t XInputGetState(std::uint32_t i, pg::XInputState* state) override {
    std::lock_guard lk(m_);
    // Counted before the lookup, so polls of empty slots count too.
    ++state_calls_;
    auto it = slots_.find(i);
    if (it == slots_.end()) return pg::kXInputNotConnected;
    *state = it->second.state;
    return pg::kXInputSuccess;
  }

 private:
  struct Slot {
    std::uint8_t subtype;
    pg::XInputState state;
  };
  std::mutex m_;
  std::map<std::uint32_t, Slot> slots_;
  int state_calls_ = 0;
};

}  // namespace kelvane::testing
