/*
 * Runs the SDL-based pad library and XInput layer against virtual joysticks attached through SDL.
 * The tests check listing, events, stored button and axis state, and that an upward stick reads as
 * positive. Each test initialises the game controller subsystem before attaching pads and detaches
 * them and quits the subsystem at the end. The last test opens both backends on plain threads and
 * checks that closing them leaves the subsystem uninitialised.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <thread>

#include "fakes/gamepad/sdl_virtual_pad.h"
#include "platform/gamepad/sdl_pads.h"

namespace kelvane::platform::gamepad {
namespace {

using kelvane::testing::attach_virtual_pad;

// Reads events until next_event returns empty, emptying the library's queue.
std::vector<PadEvent> drain(PadLibrary& library) {
  std::vector<PadEvent> out;
  while (auto e = library.next_event()) out.push_back(*e);
  return out;
}

TEST(SdlPads, AVirtualPadReachesTheLibraryWithTriggerButtonsAndUpwardY) {
  // Keeps SDL from installing its own signal handlers in the test process.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  int index = attach_virtual_pad("Kelvane Virtual Pad");
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* joy = SDL_JoystickOpen(index);
  ASSERT_NE(joy, nullptr) << SDL_GetError();
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);

  auto library = open_sdl_pad_library();
  ASSERT_TRUE(library) << library.error();
  auto& pads = **library;
  auto listed = pads.connected_pads();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Kelvane Virtual Pad");
  auto id = listed[0].id;
  // A pad present when the library opens is listed but not announced again with a Connected event.
  for (const auto& e : drain(pads)) EXPECT_NE(e.kind, PadEvent::Kind::Connected) << "announced twice";

  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  // Raw -32768 is full up on SDL's Y axis; it comes out below as LeftStickY +1.
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  auto events = drain(pads);
  auto has = [&](PadEvent::Kind kind, auto match) {
    return std::any_of(events.begin(), events.end(), [&](const PadEvent& e) { return e.kind == kind && e.pad == id && match(e); });
  };
  EXPECT_TRUE(has(PadEvent::Kind::ButtonPressed, [](const PadEvent& e) { return e.button == PadButton::South; }));
  EXPECT_TRUE(has(PadEvent::Kind::ButtonChanged,
                  [](const PadEvent& e) { return e.button == PadButton::LeftTrigger && e.value == 1.0f; }));
  EXPECT_TRUE(has(PadEvent::Kind::AxisChanged,
                  [](const PadEvent& e) { return e.axis == PadAxis::LeftStickY && e.value == 1.0f; }));
  // The trigger is reported as a ButtonChanged event with value 1, and the library's stored state
  // shows it pressed.
  auto lt = pads.button(id, PadButton::LeftTrigger);
  ASSERT_TRUE(lt);
  EXPECT_TRUE(lt->pressed);
  EXPECT_EQ(pads.axis(id, PadAxis::LeftStickY), 1.0f);

  int second = attach_virtual_pad("Kelvane Second Pad");
  ASSERT_GE(second, 0) << SDL_GetError();
  events = drain(pads);
  // A pad attached after the library opened is announced exactly once.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const PadEvent& e) { return e.kind == PadEvent::Kind::Connected; }), 1);
  EXPECT_EQ(pads.connected_pads().size(), 2u);

  library->reset();
  SDL_JoystickClose(joy);
  SDL_JoystickDetachVirtual(second);
  SDL_JoystickDetachVirtual(index);
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

TEST(SdlPads, AnXboxTypePadFillsAnXInputSlotWithUpwardY) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  auto xinput = open_sdl_xinput();
  XInputCapabilities caps;
  // No slot answers before a pad is attached.
  EXPECT_NE(xinput->XInputGetCapabilities(0, kXInputFlagGamepad, &caps), kXInputSuccess);

  int index = attach_virtual_pad("Xbox 360 Controller", 0x045e, 0x028e);  // Microsoft's Xbox 360 pad ids
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* joy = SDL_JoystickOpen(index);
  ASSERT_NE(joy, nullptr);
  ASSERT_EQ(xinput->XInputGetCapabilities(0, kXInputFlagGamepad, &caps), kXInputSuccess);
  EXPECT_EQ(caps.SubType, kSubTypeGamepad);
  // The one pad takes slot 0 only.
  EXPECT_NE(xinput->XInputGetCapabilities(1, kXInputFlagGamepad, &caps), kXInputSuccess);

  XInputState first, second;
  ASSERT_EQ(xinput->XInputGetState(0, &first), kXInputSuccess);
  SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  // Pumps SDL so the layer sees the new button and axis values; the packet number moves on with
  // them.
  SDL_GameControllerUpdate();
  ASSERT_EQ(xinput->XInputGetState(0, &second), kXInputSuccess);
  EXPECT_NE(second.dwPacketNumber, first.dwPacketNumber);
  EXPECT_TRUE(second.Gamepad.wButtons & kButtonA);
  // Full up on SDL's axis reads as +32767 in the XInput state.
  EXPECT_EQ(second.Gamepad.sThumbLY, 32767);

  SDL_JoystickClose(joy);
  SDL_JoystickDetachVirtual(index);
  SDL_GameControllerUpdate();
  // Once the pad is detached, slot 0 fails again.
  EXPECT_NE(xinput->XInputGetState(0, &second), kXInputSuccess);
  xinput.reset();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// The monitor opens its contexts on a thread of its own, one per start. SDL keeps what it notes on a
// thread (its error text) until that thread ends, and frees it then only for threads it started itself:
// a context leaves nothing of its thread behind, which LeakSanitizer sees at the end of the suite.
TEST(SdlPads, AContextOnAThreadOfItsOwnLeavesNothingWhenItEnds) {
  for (int start = 0; start < 2; ++start) {
    // A std::thread, not one SDL started, so SDL does not free this thread's error note when it
    // ends.
    std::thread monitor([] {
      auto library = open_sdl_pad_library();
      ASSERT_TRUE(library) << library.error();
      auto xinput = open_sdl_xinput();
      // Gives the thread an error note, so the check has something to find if it were left behind.
      SDL_SetError("a note SDL keeps for this thread");
      EXPECT_TRUE((*library)->connected_pads().empty());
      XInputCapabilities caps;
      EXPECT_NE(xinput->XInputGetCapabilities(0, kXInputFlagGamepad, &caps), kXInputSuccess);
      xinput.reset();
      library->reset();
    });
    monitor.join();
  }
  // Both contexts' inits have been matched by quits once their threads end.
  EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u) << "each init has its quit";
}

}  // namespace
}  // namespace kelvane::platform::gamepad
