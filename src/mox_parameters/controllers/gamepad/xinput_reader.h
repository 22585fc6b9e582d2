#pragma once
// XInput user slots turned into gamepad records with the same button and axis keys as library pads.
#include <cstdint>
#include <optional>
#include <vector>

#include "mox_parameters/controllers/gamepad/gamepad_state.h"
#include "platform/gamepad/xinput.h"

namespace kelvane::gamepad {

std::string xinput_id(std::uint32_t index);
std::string xinput_device_name(std::uint8_t subtype);
float xinput_stick(std::int16_t v);
float xinput_trigger(std::uint8_t raw);

// Fills every slot anew; the found devices in slot order.
std::vector<GamepadListEntry> enumerate_xinput_controllers(platform::gamepad::XInput& xinput, XInputSlots& slots);

// Probes one slot (for a rescan): true when a device answered and the slot now holds it.
bool probe_xinput_slot(platform::gamepad::XInput& xinput, XInputSlots& slots, std::uint32_t index);

// A record when the slot's state is new; nothing for an empty slot, an unchanged packet or a failed
// read (which empties the slot).
std::optional<GamepadData> read_xinput_state(platform::gamepad::XInput& xinput, XInputSlots& slots, std::uint32_t index);

}  // namespace kelvane::gamepad
