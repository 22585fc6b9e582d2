#pragma once
// A game-controller-shaped SDL2 virtual joystick: axes and buttons in SDL's own controller order.
// SDL's game-controller subsystem must be up; answers the device index or -1.
#include <SDL2/SDL.h>

namespace kelvane::testing {

inline int attach_virtual_pad(const char* name, Uint16 vendor = 0, Uint16 product = 0) {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.vendor_id = vendor;
  desc.product_id = product;
  desc.name = name;
  return SDL_JoystickAttachVirtualEx(&desc);
}

}  // namespace kelvane::testing
