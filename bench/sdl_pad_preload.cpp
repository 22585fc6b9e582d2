// Preloaded into the running program for the feed-cost bench (LD_PRELOAD): once SDL's joystick or
// game-controller subsystem is up, one idle game-controller-shaped virtual pad is attached, for a
// machine with no /dev/uinput. Attached again only if a later init finds it gone.
#include <dlfcn.h>

#include <cstring>

#include "fakes/gamepad/sdl_virtual_pad.h"

namespace {

constexpr const char* kPadName = "Bench Pad";

bool pad_attached() {
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    const char* name = SDL_JoystickNameForIndex(i);
    if (name && std::strcmp(name, kPadName) == 0) return true;
  }
  return false;
}

int after_init(int result, Uint32 flags) {
  if (result == 0 && (flags & (SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER)) && !pad_attached())
    kelvane::testing::attach_virtual_pad(kPadName);
  return result;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int SDL_InitSubSystem(Uint32 flags) {
  static auto next = real<int (*)(Uint32)>("SDL_InitSubSystem");
  return after_init(next(flags), flags);
}

__attribute__((visibility("default"))) int SDL_Init(Uint32 flags) {
  static auto next = real<int (*)(Uint32)>("SDL_Init");
  return after_init(next(flags), flags);
}

}
