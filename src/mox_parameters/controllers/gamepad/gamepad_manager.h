#pragma once
// The gamepad monitoring thread: XInput slots polled and library pads followed through the library's
// events, each change published to the page and, when feeding, the selected pad sent to the avatar.
// One thread at most: a start replaces the running one, a stop ends it at its next cycle.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/result.h"
#include "mox_parameters/controllers/gamepad/gamepad_parameters.h"
#include "mox_parameters/controllers/gamepad/gamepad_state.h"
#include "platform/gamepad/pad_library.h"
#include "platform/gamepad/xinput.h"
#include "shell/app_handle.h"

namespace kelvane::gamepad {

// Where a monitoring thread gets its pads. Optional state: the program leaves it out and uses SDL2;
// tests register scripted ones.
struct GamepadBackends {
  platform::gamepad::PadLibraryFactory open_library;
  std::function<std::shared_ptr<platform::gamepad::XInput>()> open_xinput;
};
GamepadBackends gamepad_backends_of(AppHandle& app);

inline constexpr int kRescanCycles = 60;
// The pause after a cycle that sent the feed or saw a change, and after each of the kBusyCycles that
// follow it, so pads that move reach the page every 16 ms.
inline constexpr std::chrono::milliseconds kCycleSleep{16};
inline constexpr int kBusyCycles = 60;
// The pause once that many cycles saw nothing: twelve cycles long. SDL2 has no wait for pad input
// without a window (SDL_WaitEventTimeout then pumps every millisecond), and the wake-ups of a 16 ms
// cycle alone cost more than an idle monitor may; a first move is seen within this pause.
inline constexpr int kQuietCycleWeight = 12;
inline constexpr std::chrono::milliseconds kQuietSleep = kCycleSleep * kQuietCycleWeight;

class GamepadMonitor {
 public:
  GamepadMonitor(AppHandle& app, std::shared_ptr<SharedGamepadState> state, bool feed, std::uint64_t generation,
                 std::shared_ptr<platform::gamepad::PadLibrary> library, std::shared_ptr<platform::gamepad::XInput> xinput);

  // False when the thread has to end (a poisoned lock).
  bool initial_scan();
  // One cycle without its sleep; false when the thread has to end.
  bool run_cycle();
  // The sleep after the last cycle.
  std::chrono::milliseconds pause() const;

 private:
  bool still_mine();
  bool handle_events();
  void on_connected(std::uint32_t id);
  void on_disconnected(const std::string& id);
  void emit_list();
  bool update_xinput();
  void post_xinput_changes(GamepadState& st);
  void rescan_xinput(GamepadState& s);
  bool poll_library();
  void post_library_changes(GamepadState& st, std::uint32_t id);
  // Events found under the state lock wait here and go out in order once it is released, so the
  // commands never wait on an emit. `warning` names what a failed emit's warning is about.
  void post(const char* event, OJson payload, const char* warning = nullptr);
  void send_posted();

  AppHandle* app_;
  std::shared_ptr<SharedGamepadState> state_;
  bool feed_;
  std::uint64_t generation_;
  std::shared_ptr<platform::gamepad::PadLibrary> library_;
  std::shared_ptr<platform::gamepad::XInput> xinput_;
  int cycles_ = 0;
  std::array<bool, 4> announce_{};
  struct Posted {
    const char* event;
    OJson payload;
    const char* warning;
  };
  std::vector<Posted> outbox_;
  GamepadFeed feed_state_;
  // Set by whatever a cycle emits or receives; the cycles since one did (the first scan counts).
  bool changed_ = false;
  bool fed_ = false;
  int quiet_cycles_ = 0;
};

// Sets the flag, replaces any running thread and waits (about 2 s at most) for the new thread's
// library; its failure comes back as the error.
Result<void> start_gamepad_monitor(AppHandle& app, std::shared_ptr<SharedGamepadState> state, bool feed);

// Ends the running thread and waits for it; at shutdown.
void join_gamepad_monitor();

}  // namespace kelvane::gamepad
