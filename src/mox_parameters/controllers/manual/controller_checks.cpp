/*
 * Holds the checks a manual controller's name and values must pass, the random id given to a new
 * controller, and the start and stop of the shared hotkey manager. Each check returns the first
 * failing rule's text and changes nothing. stop_hotkeys_when_none_active takes the registry lock
 * before the hotkey slot lock and keeps both until it returns.
 */
#include "mox_parameters/controllers/manual/controller_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "common/log.h"
#include "mox_parameters/controllers/manual/hotkey_manager.h"

namespace kelvane::manual {

Result<void> check_range(double min, double max, double default_value) {
  // Written so that NaN fails each check it meets.
  if (!(min >= -kValueBound) || !(max <= kValueBound)) return fail("Parameter values must be between -1000000 and 1000000");
  // Equal ends fail as well: min 5 with max 5 is refused.
  if (!(min < max)) return fail("Minimum value must be less than maximum value");
  if (!(default_value >= min && default_value <= max)) return fail("Default value must be between minimum and maximum values");
  return {};
}

Result<void> check_step(double step) {
  // NaN fails the first test and infinity fails the second.
  if (!(step > 0) || !std::isfinite(step)) return fail("Step size must be a positive number");
  return {};
}

Result<void> check_controller(const std::string& parameter_name, double min, double max, double default_value,
                              double step) {
  // Lengths count bytes, which equal characters once the charset test below has passed.
  if (parameter_name.size() < 4 || parameter_name.size() > 32)
    return fail("Parameter name must be between 4 and 32 characters");
  bool charset = std::all_of(parameter_name.begin(), parameter_name.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
  if (!parameter_name.starts_with("KLVN_") || !charset)
    return fail("Parameter name must start with KLVN_ and hold only A-Z, 0-9 and _");
  if (auto r = check_range(min, max, default_value); !r) return r;
  return check_step(step);
}

std::string new_controller_id() {
  std::random_device os;  // the kernel's random source
  std::uint8_t b[16];
  // Each draw fills four bytes, lowest byte first.
  for (int i = 0; i < 16; i += 4) {
    auto word = os();
    for (int j = 0; j < 4; ++j) b[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  // Sets the version nibble to 4 and the top two bits of byte 8 to 10, as a version-4 UUID
  // requires.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

Result<bool> start_hotkeys(std::optional<std::shared_ptr<HotkeyManager>>& slot, AppHandle& app,
                           const std::shared_ptr<SharedControllerState>& registry) {
  auto manager = fill_slot(slot, app, registry);
  // A manager that is already running is left as it is and reported as false.
  if (manager->is_running()) return false;
  if (auto r = manager->start(); !r) return fail(r.error());
  return true;
}

Result<void> stop_hotkeys_when_none_active(const std::shared_ptr<SharedControllerState>& registry,
                                           HotkeyManagerSlot& slot, std::string_view line) {
  auto s = registry->lock();
  if (!s) return fail(s.error());
  if (std::any_of((*s)->controllers.begin(), (*s)->controllers.end(), [](const auto& e) { return e.second.is_active; }))
    return {};
  log::line(log::Stream::Out, line);
  auto held = slot.lock();
  if (!held) return fail(held.error());
  // The registry hold lasts through the stop, so no controller can turn active between the check
  // and the stop; the slot must both be filled and hold a manager.
  if (**held && ***held)
    if (auto r = (***held)->stop(); !r) log::err("[CustomParameterController] Failed to stop hotkeys: {}", r.error());
  return {};
}

}  // namespace kelvane::manual
