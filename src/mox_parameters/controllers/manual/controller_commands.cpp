/*
 * Implements and registers the manual-controller commands: listing, creation, restore from the
 * page's stored list, configuration, key bindings, value updates, activation and deletion. A
 * controller lives in the shared registry under its id. Its parameter name is also held by the
 * parameter manager and mirrored to the avatar by emitted create, delete and inject requests.
 * Handlers read all their arguments first, take the registry lock in short scopes, and emit
 * requests after releasing it. The parameter manager's lock and the hotkey slot are taken
 * separately, and polling and hotkeys are started once a controller is active.
 */
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

#include "common/log.h"
#include "common/text.h"
#include "common/utf8.h"
#include "mox_parameters/controllers/manual/commands.h"
#include "mox_parameters/controllers/manual/conditions.h"
#include "mox_parameters/controllers/manual/controller_checks.h"
#include "mox_parameters/controllers/manual/controller_polling.h"
#include "mox_parameters/controllers/manual/hotkey_manager.h"
#include "mox_parameters/core/manager.h"
#include "mox_parameters/core/relay_requests.h"

namespace kelvane::manual {
namespace {

using ManagerLock = sync::Mutex<mox::MOXParameterManager>;
constexpr std::string_view kNotFound = "Controller not found";

// The first `n` characters, never a split one.
std::string leading_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  // Advances by each code point's byte length and stops at the end of the text: with n at 8, "aé"
  // gives all three of its bytes, and an ASCII id gives its first 8 bytes.
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) pos += utf8::next_code_point(text, pos).second;
  return std::string(text.substr(0, pos));
}

mox::CustomParameter parameter_of(const CustomParameterController& c) {
  // Only the name, explanation, range and default go to the manager; the current value is not part
  // of a parameter.
  return {c.parameter_name, c.explanation, c.min_value, c.max_value, c.default_value};
}

// The manager's entry of a parameter, replaced with its present range.
Result<void> remember_parameter(const mox::SharedParameterManager& manager, const mox::CustomParameter& parameter) {
  return mox::with_state(manager, [&](mox::ParameterManagerState& st) { st.custom_parameters[parameter.parameter_name] = parameter; });
}

rt::Task<CommandResult> get_manual_controllers(CommandContext ctx) {
  std::vector<CustomParameterController> out;
  {
    auto s = ctx.state<SharedControllerState>()->lock();
    if (!s) co_return fail(s.error());
    // The copies leave the hold before the answer is built; the list follows the registry's hash
    // order.
    for (const auto& [id, c] : (*s)->controllers) out.push_back(c);
  }
  co_return answer(out);
}

// Every argument is required, and the first one that cannot be read ends the command with its
// error.
rt::Task<CommandResult> create_manual_controller(CommandContext ctx) {
  auto name = ctx.arg<std::string>("name");
  if (!name) co_return fail(name.error());
  auto parameter_name = ctx.arg<std::string>("parameterName");
  if (!parameter_name) co_return fail(parameter_name.error());
  auto explanation = ctx.arg<std::string>("explanation");
  if (!explanation) co_return fail(explanation.error());
  auto min = ctx.arg<double>("minValue");
  if (!min) co_return fail(min.error());
  auto max = ctx.arg<double>("maxValue");
  if (!max) co_return fail(max.error());
  auto default_value = ctx.arg<double>("defaultValue");
  if (!default_value) co_return fail(default_value.error());
  auto step = ctx.arg<double>("stepSize");
  if (!step) co_return fail(step.error());

  // Logged before the checks, so refused creations show up in the log too.
  log::out("[CustomParameterController] Creating controller: {} ({})", log::escape(*name), log::escape(*parameter_name));
  // Checked before the name is claimed, so a refused request never holds a claim.
  if (auto ok = check_controller(*parameter_name, *min, *max, *default_value, *step); !ok) co_return fail(ok.error());

  auto manager = ctx.state<ManagerLock>();
  {
    auto m = manager->lock();
    if (!m) co_return fail(m.error());
    // A claim, not a look: two overlapping creations of one name never both go out.
    if (!(*m)->claim_new_name(*parameter_name)) co_return fail(fmt::format("Parameter '{}' already exists", *parameter_name));
  }
  CustomParameterController c;
  c.id = new_controller_id();
  c.name = *name;
  c.parameter_name = *parameter_name;
  c.explanation = *explanation;
  c.min_value = *min;
  c.max_value = *max;
  c.default_value = *default_value;
  // The value starts at the default, and a new controller is active and polled at once.
  c.current_value = *default_value;
  c.step_size = *step;
  c.is_active = c.polling_enabled = true;
  auto parameter = parameter_of(c);
  // The claim is dropped when the create request cannot go out, so the name can be tried again.
  if (auto sent = mox::emit_parameter_request(ctx.app, mox::create_parameter_request(parameter)); !sent) {
    mox::release_claim(manager, c.parameter_name);
    co_return fail(sent.error());
  }
  if (auto stored = mox::store_created_parameter(manager, parameter, false); !stored) co_return fail(stored.error());

  auto registry = ctx.state<SharedControllerState>();
  std::string id = c.id;
  {
    auto s = registry->lock();
    if (!s) co_return fail(s.error());
    (*s)->controllers[id] = std::move(c);
  }
  // Started after the insert, so the new id is already in the registry when polling begins.
  start_controller_polling(ctx.app, registry, id);
  {
    auto slot = ctx.state<HotkeyManagerSlot>()->lock();
    if (!slot) co_return fail(slot.error());
    auto started = start_hotkeys(**slot, ctx.app, registry);
    // A hotkey failure is only logged: the controller stays created and the command still answers
    // its id.
    if (!started)
      log::err("[CustomParameterController] Failed to start hotkeys after controller creation: {}", started.error());
    else if (*started)
      log::out("[CustomParameterController] Started global hotkeys for new controller");
  }
  log::out("[CustomParameterController] Controller '{}' created successfully and enabled", log::escape(*name));
  co_return OJson(id);
}

// A stored controller that restore left out, by its place in the list, so the page keeps that record.
struct LeftOutController {
  // The record's position in the received list, so the page can match the record even when its id
  // and name are unreadable.
  std::uint64_t index = 0;
  std::string id;
  std::string name;
  std::string reason;
  static constexpr auto kelvane_record() {
    return rec::record("LeftOutController", rec::field("index", &LeftOutController::index),
                       rec::field("id", &LeftOutController::id), rec::field("name", &LeftOutController::name),
                       rec::field("reason", &LeftOutController::reason));
  }
};

// Refusals come in this order: the creation checks, an empty id, an id already restored in this
// call, then a parameter name already restored in this call.
Result<void> check_restored(const CustomParameterController& c, const std::set<std::string>& taken_ids,
                            const std::set<std::string>& taken_names) {
  if (auto ok = check_controller(c.parameter_name, c.min_value, c.max_value, c.default_value, c.step_size); !ok)
    return ok;
  if (c.id.empty()) return fail("Controller id is empty");
  if (taken_ids.contains(c.id)) return fail(fmt::format("Controller id '{}' already exists", c.id));
  if (taken_names.contains(c.parameter_name)) return fail(fmt::format("Parameter '{}' already exists", c.parameter_name));
  return {};
}

// The manager's entry of a restored controller, unless its name is one that creation would refuse: held
// by a parameter, or claimed by a creation, other than one of the controllers this restore replaces.
// Checked and taken under one lock, so a creation meanwhile cannot take the name too. False: refused.
Result<bool> take_restored_parameter(const mox::SharedParameterManager& manager, const mox::CustomParameter& parameter,
                                     const std::set<std::string>& replaced_names) {
  auto m = manager->lock();
  if (!m) return fail(m.error());
  // Names of the controllers just cleared from the registry count as free, so a restore can take
  // back its own names; any other name that is held or claimed is refused.
  if (!replaced_names.contains(parameter.parameter_name) && (*m)->name_taken(parameter.parameter_name)) return false;
  // The state lock is taken inside the manager lock, so the check and the insert happen under one
  // manager hold.
  auto s = (*m)->state.lock();
  if (!s) return fail(s.error());
  (*s)->custom_parameters.insert_or_assign(parameter.parameter_name, parameter);
  return true;
}

// Empty when the record is not an object, lacks the key, or holds something other than a string
// there.
std::string text_member(const Json& record, std::string_view key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

rt::Task<CommandResult> restore_controllers_from_frontend(CommandContext ctx) {
  // Each record is read alone: one the reader refuses is left out and named, and the others are taken.
  auto records = ctx.arg<std::vector<Json>>("controllers");
  if (!records) co_return fail(records.error());
  log::out("[CustomParameterController] Restoring {} controllers from frontend", records->size());
  auto registry = ctx.state<SharedControllerState>();
  auto manager = ctx.state<ManagerLock>();
  std::set<std::string> replaced_names;
  {
    // The registry is emptied before any record is read, so controllers missing from the list are
    // gone afterwards; their names are kept so the restore can reuse them.
    auto s = registry->lock();
    if (!s) co_return fail(s.error());
    for (const auto& [id, c] : (*s)->controllers) replaced_names.insert(c.parameter_name);
    (*s)->controllers.clear();
  }
  std::vector<LeftOutController> left_out;
  // Logs each refusal and records it with the record's index for the answer.
  auto leave_out = [&](std::size_t index, std::string id, std::string name, std::string reason) {
    log::err("[CustomParameterController] Skipped invalid controller '{}': {}", log::escape(name), log::escape(reason));
    left_out.push_back({index, std::move(id), std::move(name), std::move(reason)});
  };
  std::set<std::string> taken_ids, taken_names;
  for (std::size_t index = 0; index < records->size(); ++index) {
    const auto& record = (*records)[index];
    auto read = rec::read<CustomParameterController>(record);
    if (!read) {
      // A record the reader refuses still gets its id and name for the page, when those members
      // are strings.
      leave_out(index, text_member(record, "id"), text_member(record, "name"), read.error());
      continue;
    }
    auto& c = *read;
    if (c.name.empty()) {
      // Example: an id beginning ab12cd34- gives Controller_ab12cd34.
      c.name = "Controller_" + leading_chars(c.id, 8);
      log::out("[CustomParameterController] Restored controller with generated name: {}", log::escape(c.name));
    }
    // Stored copies pass the checks a new controller does, and one id or one parameter name is taken
    // once, as creation takes it; a record refused is left out and named in the answer, so the page
    // keeps it instead of losing it.
    if (auto ok = check_restored(c, taken_ids, taken_names); !ok) {
      leave_out(index, c.id, c.name, ok.error());
      continue;
    }
    // A stored value outside its range is clamped, as a range update clamps it.
    c.current_value = std::min(std::max(c.current_value, c.min_value), c.max_value);
    auto parameter = parameter_of(c);
    auto taken = take_restored_parameter(manager, parameter, replaced_names);
    // A lock failure ends the whole restore; records already taken stay in the registry.
    if (!taken) co_return fail(taken.error());
    if (!*taken) {
      leave_out(index, c.id, c.name, fmt::format("Parameter '{}' already exists", c.parameter_name));
      continue;
    }
    // Marked as taken only after the manager accepted the name, so a refused record does not block
    // a later record with the same id or name.
    taken_ids.insert(c.id);
    taken_names.insert(c.parameter_name);
    // Unlike creation, a failed create request is only logged and the controller is still
    // restored.
    if (auto sent = mox::emit_parameter_request(ctx.app, mox::create_parameter_request(parameter)); !sent)
      log::err("[CustomParameterController] Failed to create MOX parameter for '{}': {}", log::escape(c.name),
               sent.error());
    // Read before c is moved into the registry.
    bool polled = c.is_active && c.polling_enabled;
    std::string id = c.id, name = c.name;
    {
      auto s = registry->lock();
      if (!s) co_return fail(s.error());
      (*s)->controllers[id] = std::move(c);
    }
    // Only controllers that are both active and polling-enabled are polled.
    if (polled) start_controller_polling(ctx.app, registry, id);
    log::out("[CustomParameterController] Restored controller: {}", log::escape(name));
  }
  {
    auto s = registry->lock();
    if (!s) co_return fail(s.error());
    auto active = std::count_if((*s)->controllers.begin(), (*s)->controllers.end(),
                                [](const auto& e) { return e.second.is_active; });
    if (active > 0) {
      // The hotkey slot is locked while the registry hold lasts, registry first, as in
      // stop_hotkeys_when_none_active.
      auto slot = ctx.state<HotkeyManagerSlot>()->lock();
      if (!slot) co_return fail(slot.error());
      auto started = start_hotkeys(**slot, ctx.app, registry);
      if (!started)
        log::err("[CustomParameterController] Failed to start hotkeys after restoration: {}", started.error());
      else if (*started)
        log::out("[CustomParameterController] Started global hotkeys for {} restored controllers", active);
    }
  }
  if (left_out.empty())
    log::out("[CustomParameterController] Successfully restored all controllers");
  else
    log::err("[CustomParameterController] Left {} of {} stored controllers out", left_out.size(), records->size());
  // The answer lists only the records left out; an empty list means all were restored.
  co_return answer(left_out);
}

rt::Task<CommandResult> update_controller_config(CommandContext ctx) {
  auto id = ctx.arg<std::string>("controllerId");
  if (!id) co_return fail(id.error());
  auto config = ctx.arg<ParameterControllerConfig>("config");
  if (!config) co_return fail(config.error());
  // Sending any of min, max or default counts as a range change, which later recreates the avatar
  // parameter.
  bool range_change = config->min_value || config->max_value || config->default_value;
  std::optional<CustomParameterController> after;
  {
    auto s = ctx.state<SharedControllerState>()->lock();
    if (!s) co_return fail(s.error());
    auto it = (*s)->controllers.find(*id);
    if (it == (*s)->controllers.end()) co_return fail(std::string(kNotFound));
    auto& c = it->second;
    // Bounds that were not sent keep their present values: with range 0 to 10 and only max 5 sent,
    // the check sees 0, 5 and the old default, so a default of 8 is refused.
    double min = config->min_value.value_or(c.min_value), max = config->max_value.value_or(c.max_value);
    double default_value = config->default_value.value_or(c.default_value);
    // Checked whole before anything changes: a range the creation would refuse never gets in.
    if (auto ok = check_step(config->step_size); !ok) co_return fail(ok.error());
    // The step is always present and is checked each time; the range is checked only when part of
    // it was sent.
    if (range_change)
      if (auto ok = check_range(min, max, default_value); !ok) co_return fail(ok.error());
    c.control_mode = config->control_mode;
    c.step_size = config->step_size;
    c.min_value = min;
    c.max_value = max;
    c.default_value = default_value;
    // Only a bound change clamps the value: a current value of 7 with max cut to 5 becomes 5,
    // while a new default alone leaves it as it is.
    if (config->min_value || config->max_value) c.current_value = std::min(std::max(c.current_value, min), max);
    // A copy is taken so the requests below can be built after the registry hold ends.
    if (range_change) after = c;
  }
  if (after) {
    auto parameter = parameter_of(*after);
    // The manager keeps the range the avatar now has.
    if (auto stored = remember_parameter(ctx.state<ManagerLock>(), parameter); !stored) co_return fail(stored.error());
    // The parameter is deleted and created anew because its range changed. The create request
    // carries no current value, so the value is injected after it. Each failed request is only
    // logged, and the command still succeeds.
    if (auto r = mox::emit_parameter_request(ctx.app, mox::delete_parameter_request(after->parameter_name)); !r)
      log::err("[CustomParameterController] Failed to delete old parameter: {}", r.error());
    if (auto r = mox::emit_parameter_request(ctx.app, mox::create_parameter_request(parameter)); !r)
      log::err("[CustomParameterController] Failed to create updated parameter: {}", r.error());
    if (auto r = mox::emit_parameter_request(ctx.app, inject_value_request(after->parameter_name, after->current_value));
        !r)
      log::err("[CustomParameterController] Failed to inject current value to recreated parameter: {}", r.error());
    log::out("[CustomParameterController] Recreated MOX parameter '{}' with new values (min: {}, max: {}, default: {})",
             after->parameter_name, text::f64(after->min_value), text::f64(after->max_value),
             text::f64(after->default_value));
  }
  log::out("[CustomParameterController] Updated config for controller '{}'", log::escape(*id));
  co_return done();
}

rt::Task<CommandResult> update_controller_keyboard_bindings(CommandContext ctx) {
  auto id = ctx.arg<std::string>("controllerId");
  if (!id) co_return fail(id.error());
  auto increase = ctx.arg<std::optional<std::string>>("increaseKey");
  if (!increase) co_return fail(increase.error());
  auto decrease = ctx.arg<std::optional<std::string>>("decreaseKey");
  if (!decrease) co_return fail(decrease.error());
  auto values = ctx.arg<std::optional<std::vector<ValueBinding>>>("valueBindings");
  if (!values) co_return fail(values.error());
  auto s = ctx.state<SharedControllerState>()->lock();
  if (!s) co_return fail(s.error());
  auto it = (*s)->controllers.find(*id);
  if (it == (*s)->controllers.end()) co_return fail(std::string(kNotFound));
  auto& c = it->second;
  // All three are replaced together; nothing of the old bindings is kept.
  c.keyboard_bindings = {*increase, *decrease, *values};
  // The registry hold lasts through the logging below.
  log::out("[CustomParameterController] Updated keyboard bindings for '{}' - Increase: {}, Decrease: {}, Value bindings: {}",
           log::escape(c.name), text::debug_opt_str(*increase), text::debug_opt_str(*decrease),
           *values ? (*values)->size() : 0);
  if (*values)
    for (const auto& b : **values)
      log::out("[CustomParameterController] Value binding: '{}' -> {}", log::escape(b.key), text::f64(b.value));
  co_return done();
}

// The gate and the store run under one registry hold, so the sources the gate reads cannot change
// between the check and the store.
rt::Task<CommandResult> update_parameter_controller_value(CommandContext ctx) {
  auto id = ctx.arg<std::string>("controllerId");
  if (!id) co_return fail(id.error());
  auto requested = ctx.arg<double>("newValue");
  if (!requested) co_return fail(requested.error());
  double sent = 0;
  bool met = true;
  std::string parameter_name;
  {
    // Only the registry: the gate reads manual controllers alone.
    auto s = ctx.state<SharedControllerState>()->lock();
    if (!s) co_return fail(s.error());
    auto it = (*s)->controllers.find(*id);
    if (it == (*s)->controllers.end()) co_return fail(std::string(kNotFound));
    auto& c = it->second;
    // The request is clamped to the range first: with range 0 to 1, a request of 1.7 becomes 1.
    double limited = std::min(std::max(*requested, c.min_value), c.max_value);
    met = evaluate_conditions(c.conditional_settings, (*s)->controllers);
    // When the gate is shut, the stored value stays, and that unchanged value is what gets sent.
    if (met) store_value(c, limited);
    sent = c.current_value;
    parameter_name = c.parameter_name;
  }
  // The value is injected even when the gate refused the change, so the avatar receives the kept
  // value instead of the request.
  if (auto r = mox::emit_parameter_request(ctx.app, inject_value_request(parameter_name, sent)); !r)
    co_return fail(r.error());
  if (!met)
    log::out("[CustomParameterController] Conditions not met for '{}' - maintaining current value {} instead of requested {}",
             log::escape(*id), text::f64(sent), text::f64(*requested));
  co_return done();
}

rt::Task<CommandResult> toggle_parameter_controller(CommandContext ctx) {
  auto id = ctx.arg<std::string>("controllerId");
  if (!id) co_return fail(id.error());
  auto enabled = ctx.arg<bool>("enabled");
  if (!enabled) co_return fail(enabled.error());
  auto registry = ctx.state<SharedControllerState>();
  {
    auto s = registry->lock();
    if (!s) co_return fail(s.error());
    auto it = (*s)->controllers.find(*id);
    if (it == (*s)->controllers.end()) {
      std::vector<std::string> ids;
      for (const auto& [key, c] : (*s)->controllers) ids.push_back(text::debug_str(key));
      // An unknown id is answered with every known id, each as debug text.
      co_return fail(fmt::format("Controller '{}' not found. Available controllers: [{}]", *id, fmt::join(ids, ", ")));
    }
    // Activity and polling are switched together.
    it->second.is_active = it->second.polling_enabled = *enabled;
    log::out("[CustomParameterController] Controller '{}' {} {}", log::escape(it->second.name),
             *enabled ? "enabled" : "disabled", *enabled ? "- polling started" : "- polling stopped");
  }
  auto slot = ctx.state<HotkeyManagerSlot>();
  // Disabling ends here: no polling is started, and hotkeys stop only when no active controller
  // remains.
  if (!*enabled) {
    auto r = stop_hotkeys_when_none_active(
        registry, *slot, "[CustomParameterController] No active controllers remaining after disabling, stopping global hotkeys");
    if (!r) co_return fail(r.error());
    co_return done();
  }
  // A task still polling this id carries on; none is added beside it.
  start_controller_polling(ctx.app, registry, *id);
  auto held = slot->lock();
  if (!held) co_return fail(held.error());
  auto started = start_hotkeys(**held, ctx.app, registry);
  // A failed hotkey start is only logged; enabling still succeeds.
  if (!started)
    log::err("[CustomParameterController] Failed to start hotkeys after enabling controller: {}", started.error());
  else if (*started)
    log::out("[CustomParameterController] Started global hotkeys for enabled controller");
  co_return done();
}

rt::Task<CommandResult> delete_parameter_controller(CommandContext ctx) {
  auto id = ctx.arg<std::string>("controllerId");
  if (!id) co_return fail(id.error());
  auto registry = ctx.state<SharedControllerState>();
  std::string parameter_name;
  {
    auto s = registry->lock();
    if (!s) co_return fail(s.error());
    auto& all = (*s)->controllers;
    auto it = all.find(*id);
    // Nothing of that id exists anywhere: there is no parameter of it to delete.
    if (it == all.end()) co_return fail(std::string(kNotFound));
    auto before = all.size();
    // Moved out before the erase, since the erase destroys the entry.
    auto removed = std::move(it->second);
    all.erase(it);
    log::out("[CustomParameterController] Deleting controller: {} (ID: {}) - Controllers: {} -> {}",
             log::escape(removed.name), log::escape(*id), before, all.size());
    if (all.empty()) {
      log::out("[CustomParameterController] No controllers remaining");
    } else {
      log::out("[CustomParameterController] Remaining controllers:");
      for (const auto& [key, c] : all)
        log::out("  - {} (ID: {}, active: {})", log::escape(c.name), log::escape(key), c.is_active);
    }
    parameter_name = removed.parameter_name;
  }
  // The delete request goes out after the hold ends; its result is checked only after the manager
  // has forgotten the name.
  auto sent = mox::emit_parameter_request(ctx.app, mox::delete_parameter_request(parameter_name));
  // Forgotten by the manager even when the request could not go out: the controller is gone, and
  // its name must not stay "already exists" for ever.
  if (auto r = mox::with_state(ctx.state<ManagerLock>(),
                               [&](mox::ParameterManagerState& st) { st.custom_parameters.erase(parameter_name); });
      !r)
    co_return fail(r.error());
  // A failed request ends the command here, before the hotkey check.
  if (!sent) co_return fail(sent.error());
  // Stops hotkeys once no active controller is left, whether or not the deleted controller was
  // active.
  auto r = stop_hotkeys_when_none_active(registry, *ctx.state<HotkeyManagerSlot>(),
                                         "[CustomParameterController] No active controllers remaining, stopping global hotkeys");
  if (!r) co_return fail(r.error());
  co_return done();
}

}  // namespace

// Adds the eight commands of this file, then the condition and hotkey commands from their own
// modules.
void register_commands(CommandTable& table) {
  table.add("get_manual_controllers", get_manual_controllers);
  table.add("create_manual_controller", create_manual_controller);
  table.add("restore_controllers_from_frontend", restore_controllers_from_frontend);
  table.add("update_controller_config", update_controller_config);
  table.add("update_controller_keyboard_bindings", update_controller_keyboard_bindings);
  table.add("update_parameter_controller_value", update_parameter_controller_value);
  table.add("toggle_parameter_controller", toggle_parameter_controller);
  table.add("delete_parameter_controller", delete_parameter_controller);
  register_condition_commands(table);
  register_hotkey_commands(table);
}

}  // namespace kelvane::manual
