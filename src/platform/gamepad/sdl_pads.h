#pragma once
// Game controllers through SDL2's game-controller API, with no window and no video subsystem: the
// pad library for every pad, and our XInput filled by the Xbox-type ones.
#include <memory>

#include "platform/gamepad/pad_library.h"
#include "platform/gamepad/xinput.h"

namespace kelvane::platform::gamepad {

// Initialises SDL's game-controller subsystem for the life of the context; fails with SDL's text.
Result<std::shared_ptr<PadLibrary>> open_sdl_pad_library();

// Slots 0-3 go to SDL controllers of an Xbox type in the order they are found. Their state is as fresh
// as the last event pump of the calling thread (the pad library's event queue pumps it).
std::shared_ptr<XInput> open_sdl_xinput();

}  // namespace kelvane::platform::gamepad
