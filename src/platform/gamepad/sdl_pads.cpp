#include "platform/gamepad/sdl_pads.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace kelvane::platform::gamepad {
namespace {

// Both users share SDL's reference-counted subsystem; hints must be set before the first init.
bool init_sdl_controllers() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  return SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
}

// SDL frees what it keeps for a thread (its error text) only when a thread it started ends. Ours are the
// monitor's, one per start: each context gives its thread's share back when it quits.
void quit_sdl_controllers() {
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  SDL_TLSCleanup();
}

struct ControllerCloser {
  void operator()(SDL_GameController* c) const { SDL_GameControllerClose(c); }
};
using Controller = std::unique_ptr<SDL_GameController, ControllerCloser>;

SDL_JoystickID instance_of(SDL_GameController* c) { return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)); }

float stick_value(Sint16 raw) { return std::clamp(static_cast<float>(raw) / 32767.0f, -1.0f, 1.0f); }

bool is_y(SDL_GameControllerAxis a) { return a == SDL_CONTROLLER_AXIS_LEFTY || a == SDL_CONTROLLER_AXIS_RIGHTY; }

// Sticks in -1..1 with up positive, as XInput reports them; triggers in 0..1.
float axis_value(SDL_GameControllerAxis a, Sint16 raw) {
  if (a == SDL_CONTROLLER_AXIS_TRIGGERLEFT || a == SDL_CONTROLLER_AXIS_TRIGGERRIGHT)
    return std::clamp(static_cast<float>(raw) / 32767.0f, 0.0f, 1.0f);
  return is_y(a) ? -stick_value(raw) : stick_value(raw);
}

SDL_GameControllerAxis sdl_axis(PadAxis a) {
  switch (a) {
    case PadAxis::LeftStickX: return SDL_CONTROLLER_AXIS_LEFTX;
    case PadAxis::LeftStickY: return SDL_CONTROLLER_AXIS_LEFTY;
    case PadAxis::RightStickX: return SDL_CONTROLLER_AXIS_RIGHTX;
    case PadAxis::RightStickY: return SDL_CONTROLLER_AXIS_RIGHTY;
    case PadAxis::LeftTrigger: return SDL_CONTROLLER_AXIS_TRIGGERLEFT;
    case PadAxis::RightTrigger: return SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
    default: return SDL_CONTROLLER_AXIS_INVALID;
  }
}

PadAxis pad_axis(Uint8 a) {
  switch (a) {
    case SDL_CONTROLLER_AXIS_LEFTX: return PadAxis::LeftStickX;
    case SDL_CONTROLLER_AXIS_LEFTY: return PadAxis::LeftStickY;
    case SDL_CONTROLLER_AXIS_RIGHTX: return PadAxis::RightStickX;
    case SDL_CONTROLLER_AXIS_RIGHTY: return PadAxis::RightStickY;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT: return PadAxis::LeftTrigger;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: return PadAxis::RightTrigger;
    default: return PadAxis::Unknown;
  }
}

constexpr std::array<std::pair<PadButton, SDL_GameControllerButton>, 15> kButtons{{
    {PadButton::South, SDL_CONTROLLER_BUTTON_A},
    {PadButton::East, SDL_CONTROLLER_BUTTON_B},
    {PadButton::West, SDL_CONTROLLER_BUTTON_X},
    {PadButton::North, SDL_CONTROLLER_BUTTON_Y},
    {PadButton::Select, SDL_CONTROLLER_BUTTON_BACK},
    {PadButton::Mode, SDL_CONTROLLER_BUTTON_GUIDE},
    {PadButton::Start, SDL_CONTROLLER_BUTTON_START},
    {PadButton::LeftStick, SDL_CONTROLLER_BUTTON_LEFTSTICK},
    {PadButton::RightStick, SDL_CONTROLLER_BUTTON_RIGHTSTICK},
    {PadButton::LeftBumper, SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
    {PadButton::RightBumper, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
    {PadButton::DPadUp, SDL_CONTROLLER_BUTTON_DPAD_UP},
    {PadButton::DPadDown, SDL_CONTROLLER_BUTTON_DPAD_DOWN},
    {PadButton::DPadLeft, SDL_CONTROLLER_BUTTON_DPAD_LEFT},
    {PadButton::DPadRight, SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
}};

SDL_GameControllerButton sdl_button(PadButton b) {
  for (auto [pad, sdl] : kButtons)
    if (pad == b) return sdl;
  return SDL_CONTROLLER_BUTTON_INVALID;
}

PadButton pad_button(Uint8 b) {
  for (auto [pad, sdl] : kButtons)
    if (sdl == b) return pad;
  return PadButton::Unknown;
}

class SdlPadLibrary final : public PadLibrary {
 public:
  SdlPadLibrary() {
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (!SDL_IsGameController(i)) continue;
      if (Controller c{SDL_GameControllerOpen(i)}) {
        auto id = instance_of(c.get());
        listed_at_start_.insert(id);
        pads_.emplace(id, opened(std::move(c)));
      }
    }
  }
  ~SdlPadLibrary() override {
    pads_.clear();
    quit_sdl_controllers();
  }

  std::vector<PadInfo> connected_pads() override {
    std::vector<PadInfo> out;
    for (auto& [id, p] : pads_)
      if (SDL_GameControllerGetAttached(p.controller.get())) out.push_back(p.info);
    return out;
  }

  std::optional<PadEvent> next_event() override {
    SDL_Event e;
    while (pending_.empty() && SDL_PollEvent(&e)) translate(e);
    if (pending_.empty()) return std::nullopt;
    auto next = pending_.front();
    pending_.pop_front();
    return next;
  }

  std::optional<PadInfo> pad(std::uint32_t id) override {
    auto it = pads_.find(static_cast<SDL_JoystickID>(id));
    if (it == pads_.end() || !SDL_GameControllerGetAttached(it->second.controller.get())) return std::nullopt;
    return it->second.info;
  }

  std::optional<ButtonData> button(std::uint32_t id, PadButton b) override {
    auto* c = find(id);
    if (!c) return std::nullopt;
    // SDL has no trigger buttons: the trigger axes stand in for them.
    if (b == PadButton::LeftTrigger || b == PadButton::RightTrigger) {
      auto a = b == PadButton::LeftTrigger ? PadAxis::LeftTrigger : PadAxis::RightTrigger;
      if (!has_axis(id, a)) return std::nullopt;
      float v = axis(id, a);
      return ButtonData{v > 0.05f, v};
    }
    auto sdl = sdl_button(b);
    if (sdl == SDL_CONTROLLER_BUTTON_INVALID || !SDL_GameControllerHasButton(c, sdl)) return std::nullopt;
    bool down = SDL_GameControllerGetButton(c, sdl) != 0;
    return ButtonData{down, down ? 1.0f : 0.0f};
  }

  float axis(std::uint32_t id, PadAxis a) override {
    auto* c = find(id);
    auto sdl = sdl_axis(a);
    if (!c || sdl == SDL_CONTROLLER_AXIS_INVALID) return 0.0f;
    return axis_value(sdl, SDL_GameControllerGetAxis(c, sdl));
  }

  bool has_axis(std::uint32_t id, PadAxis a) override {
    auto* c = find(id);
    auto sdl = sdl_axis(a);
    return c && sdl != SDL_CONTROLLER_AXIS_INVALID && SDL_GameControllerHasAxis(c, sdl);
  }

  PowerState power(std::uint32_t id) override {
    auto* c = find(id);
    if (!c) return {};
    // SDL reports coarse levels and no charging; these are their percentages.
    switch (SDL_JoystickCurrentPowerLevel(SDL_GameControllerGetJoystick(c))) {
      case SDL_JOYSTICK_POWER_WIRED: return {PowerState::Kind::Wired, 100};
      case SDL_JOYSTICK_POWER_EMPTY: return {PowerState::Kind::Discharging, 5};
      case SDL_JOYSTICK_POWER_LOW: return {PowerState::Kind::Discharging, 20};
      case SDL_JOYSTICK_POWER_MEDIUM: return {PowerState::Kind::Discharging, 70};
      case SDL_JOYSTICK_POWER_FULL: return {PowerState::Kind::Discharging, 100};
      default: return {};
    }
  }

 private:
  struct Pad {
    Controller controller;
    PadInfo info;
  };

  // Name and mapping are read once: the poll asks for them every cycle.
  static Pad opened(Controller c) {
    const char* name = SDL_GameControllerName(c.get());
    char* mapping = SDL_GameControllerMapping(c.get());
    auto source = mapping ? MappingSource::Database : MappingSource::None;
    SDL_free(mapping);
    auto id = static_cast<std::uint32_t>(instance_of(c.get()));
    return Pad{std::move(c), PadInfo{id, name ? name : "", source}};
  }

  SDL_GameController* find(std::uint32_t id) {
    auto it = pads_.find(static_cast<SDL_JoystickID>(id));
    return it == pads_.end() ? nullptr : it->second.controller.get();
  }

  void push(PadEvent::Kind kind, SDL_JoystickID id) {
    PadEvent ev;
    ev.kind = kind;
    ev.pad = static_cast<std::uint32_t>(id);
    pending_.push_back(ev);
  }

  void translate(const SDL_Event& e) {
    switch (e.type) {
      case SDL_CONTROLLERDEVICEADDED: {
        Controller c{SDL_GameControllerOpen(e.cdevice.which)};
        if (!c) return;
        auto id = instance_of(c.get());
        if (!pads_.contains(id)) pads_.emplace(id, opened(std::move(c)));
        // SDL announces the pads present at start once more; they were listed already.
        if (listed_at_start_.erase(id)) return;
        push(PadEvent::Kind::Connected, id);
        return;
      }
      case SDL_CONTROLLERDEVICEREMOVED:
        listed_at_start_.erase(e.cdevice.which);
        pads_.erase(e.cdevice.which);
        push(PadEvent::Kind::Disconnected, e.cdevice.which);
        return;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        push(e.type == SDL_CONTROLLERBUTTONDOWN ? PadEvent::Kind::ButtonPressed : PadEvent::Kind::ButtonReleased,
             e.cbutton.which);
        pending_.back().button = pad_button(e.cbutton.button);
        return;
      case SDL_CONTROLLERAXISMOTION: {
        auto a = static_cast<SDL_GameControllerAxis>(e.caxis.axis);
        float v = axis_value(a, e.caxis.value);
        push(PadEvent::Kind::AxisChanged, e.caxis.which);
        pending_.back().axis = pad_axis(e.caxis.axis);
        pending_.back().value = v;
        if (a == SDL_CONTROLLER_AXIS_TRIGGERLEFT || a == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
          push(PadEvent::Kind::ButtonChanged, e.caxis.which);
          pending_.back().button = a == SDL_CONTROLLER_AXIS_TRIGGERLEFT ? PadButton::LeftTrigger : PadButton::RightTrigger;
          pending_.back().value = v;
        }
        return;
      }
      default:
        return;
    }
  }

  std::map<SDL_JoystickID, Pad> pads_;
  std::set<SDL_JoystickID> listed_at_start_;
  std::deque<PadEvent> pending_;
};

bool is_xbox_type(SDL_GameControllerType t) {
  return t == SDL_CONTROLLER_TYPE_XBOX360 || t == SDL_CONTROLLER_TYPE_XBOXONE;
}

std::int16_t xinput_stick(Sint16 raw, bool invert) {
  if (!invert) return raw;
  return raw == -32768 ? std::int16_t{32767} : static_cast<std::int16_t>(-raw);
}

std::uint8_t xinput_trigger(Sint16 raw) { return static_cast<std::uint8_t>(std::clamp(raw, Sint16{0}, Sint16{32767}) * 255 / 32767); }

class SdlXInput final : public XInput {
 public:
  SdlXInput() : initialised_(init_sdl_controllers()) {}
  ~SdlXInput() override {
    for (auto& s : slots_) s = {};
    if (initialised_)
      quit_sdl_controllers();
    else
      SDL_TLSCleanup();
  }

  std::uint32_t XInputGetCapabilities(std::uint32_t user_index, std::uint32_t, XInputCapabilities* caps) override {
    if (user_index >= kXInputUserCount || !initialised_) return kXInputNotConnected;
    assign_slots();
    if (!slots_[user_index].controller) return kXInputNotConnected;
    *caps = XInputCapabilities{};
    caps->Type = 1;
    caps->SubType = kSubTypeGamepad;
    return kXInputSuccess;
  }

  std::uint32_t XInputGetState(std::uint32_t user_index, XInputState* state) override {
    if (user_index >= kXInputUserCount) return kXInputNotConnected;
    auto& slot = slots_[user_index];
    if (!slot.controller || !SDL_GameControllerGetAttached(slot.controller.get())) {
      slot = {};
      return kXInputNotConnected;
    }
    auto pad = read(slot.controller.get());
    if (pad != slot.last) {
      slot.last = pad;
      ++slot.packet;
    }
    state->dwPacketNumber = slot.packet;
    state->Gamepad = pad;
    return kXInputSuccess;
  }

 private:
  struct Slot {
    Controller controller;
    XInputGamepad last;
    std::uint32_t packet = 1;
  };

  static XInputGamepad read(SDL_GameController* c) {
    static constexpr std::array<std::pair<SDL_GameControllerButton, std::uint16_t>, 14> bits{{
        {SDL_CONTROLLER_BUTTON_DPAD_UP, kDPadUp}, {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kDPadDown},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kDPadLeft}, {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kDPadRight},
        {SDL_CONTROLLER_BUTTON_START, kStart}, {SDL_CONTROLLER_BUTTON_BACK, kBack},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, kLeftThumb}, {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kRightThumb},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kLeftShoulder}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kRightShoulder},
        {SDL_CONTROLLER_BUTTON_A, kButtonA}, {SDL_CONTROLLER_BUTTON_B, kButtonB},
        {SDL_CONTROLLER_BUTTON_X, kButtonX}, {SDL_CONTROLLER_BUTTON_Y, kButtonY},
    }};
    XInputGamepad g;
    for (auto [b, bit] : bits)
      if (SDL_GameControllerGetButton(c, b)) g.wButtons |= bit;
    g.bLeftTrigger = xinput_trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    g.bRightTrigger = xinput_trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    // SDL's Y grows downwards; XInput's upwards.
    g.sThumbLX = xinput_stick(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX), false);
    g.sThumbLY = xinput_stick(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY), true);
    g.sThumbRX = xinput_stick(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX), false);
    g.sThumbRY = xinput_stick(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY), true);
    return g;
  }

  // Xbox-type controllers not in a slot yet take the lowest free ones.
  void assign_slots() {
    std::set<SDL_JoystickID> held;
    for (auto& s : slots_) {
      if (s.controller && !SDL_GameControllerGetAttached(s.controller.get())) s = {};
      if (s.controller) held.insert(instance_of(s.controller.get()));
    }
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (!SDL_IsGameController(i) || !is_xbox_type(SDL_GameControllerTypeForIndex(i))) continue;
      if (held.contains(SDL_JoystickGetDeviceInstanceID(i))) continue;
      auto free = std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return !s.controller; });
      if (free == slots_.end()) return;
      free->controller.reset(SDL_GameControllerOpen(i));
    }
  }

  bool initialised_;
  std::array<Slot, kXInputUserCount> slots_;
};

}  // namespace

Result<std::shared_ptr<PadLibrary>> open_sdl_pad_library() {
  if (!init_sdl_controllers()) {
    std::string why = SDL_GetError();
    SDL_TLSCleanup();
    return fail(why);
  }
  return std::shared_ptr<PadLibrary>(std::make_shared<SdlPadLibrary>());
}

std::shared_ptr<XInput> open_sdl_xinput() { return std::make_shared<SdlXInput>(); }

}  // namespace kelvane::platform::gamepad
