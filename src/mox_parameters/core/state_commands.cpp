// Commands over the reported parameter list, the connection flag, the settings, groups and injection.
#include <fmt/format.h>

#include <map>

#include "common/clock.h"
#include "mox_parameters/core/relay_requests.h"
#include "mox_parameters/core/simple_commands.h"
#include "mox_parameters/core/validation.h"

namespace kelvane::mox {
namespace {

using ManagerLock = sync::Mutex<MOXParameterManager>;

CommandResult done_or_fail(const Result<void>& r) {
  if (!r) return fail(r.error());
  return done();
}

// Sends the values unless one names a parameter VTube Studio said it does not have.
Result<void> inject_known(CommandContext& ctx, const SharedParameterManager& manager,
                          const std::vector<ParameterValue>& values, bool face_found) {
  if (auto known = refuse_missing(manager, values); !known) return known;
  return simple_inject_parameter_data(ctx.app, values, face_found);
}

rt::Task<CommandResult> initialize_parameter_manager(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto config = ctx.arg<std::optional<ParameterManagerConfig>>("config");
  if (!config) co_return fail(config.error());
  // A stored range obeys the same rules as a definition's.
  if (*config) {
    auto [min, max] = (*config)->default_parameter_range;
    if (auto valid = validate_parameter_range(min, max); !valid) co_return fail(valid.error().text());
  }
  auto m = manager->lock();
  if (!m) co_return fail(m.error());
  if (*config) {
    auto settings = (*m)->config.lock();
    if (!settings) co_return fail(settings.error());
    **settings = **config;
  }
  (*m)->clear_missing();
  auto s = (*m)->state.lock();
  if (!s) co_return fail(s.error());
  (*s)->active_parameters.clear();
  (*s)->custom_parameters.clear();
  (*s)->last_sync.reset();
  co_return done();
}

rt::Task<CommandResult> set_parameter_connection_status(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto connected = ctx.arg<bool>("connected");
  if (!connected) co_return fail(connected.error());
  co_return done_or_fail(with_state(manager, [&](ParameterManagerState& s) { s.is_connected = *connected; }));
}

rt::Task<CommandResult> update_parameter_list_from_mox(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto parameters = ctx.arg<std::vector<MOXParameter>>("parameters");
  if (!parameters) co_return fail(parameters.error());
  co_return done_or_fail(with_state(manager, [&](ParameterManagerState& s) {
    s.active_parameters.clear();
    for (auto& p : *parameters) {
      auto key = p.name;
      s.active_parameters.insert_or_assign(std::move(key), std::move(p));
    }
    s.last_sync = clock::system_now();
  }));
}

rt::Task<CommandResult> get_parameter_list(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  if (auto sent = emit_parameter_request(ctx.app, parameter_list_request()); !sent) co_return fail(sent.error());
  auto list = with_state(manager, [](ParameterManagerState& s) { return values_of(s.active_parameters); });
  if (!list) co_return fail(list.error());
  co_return answer(*list);
}

rt::Task<CommandResult> clear_parameter_cache(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  co_return done_or_fail(with_state(manager, [](ParameterManagerState& s) {
    s.active_parameters.clear();
    s.last_sync.reset();
  }));
}

rt::Task<CommandResult> get_parameter_info(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto name = ctx.arg<std::string>("parameterName");
  if (!name) co_return fail(name.error());
  auto found = with_state(manager, [&](ParameterManagerState& s) -> std::optional<MOXParameter> {
    if (auto it = s.active_parameters.find(*name); it != s.active_parameters.end()) return it->second;
    return std::nullopt;
  });
  if (!found) co_return fail(found.error());
  co_return answer(*found);
}

// The stored settings: what initialize_parameter_manager last gave, else the start-up values.
rt::Task<CommandResult> get_parameter_manager_config(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  ParameterManagerConfig copy;
  {
    auto m = manager->lock();
    if (!m) co_return fail(m.error());
    auto settings = (*m)->config.lock();
    if (!settings) co_return fail(settings.error());
    copy = **settings;
  }
  co_return answer(copy);
}

rt::Task<CommandResult> get_parameter_manager_state(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto copy = with_state(manager, [](ParameterManagerState& s) { return s; });
  if (!copy) co_return fail(copy.error());
  co_return write_parameter_manager_state(*copy);
}

rt::Task<CommandResult> create_parameter_group(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto name = ctx.arg<std::string>("name");
  if (!name) co_return fail(name.error());
  auto names = ctx.arg<std::vector<std::string>>("parameterNames");
  if (!names) co_return fail(names.error());
  co_return done_or_fail(with_state(manager, [&](ParameterManagerState& s) {
    s.parameter_groups.insert_or_assign(*name, ParameterGroup{*name, std::move(*names), true});
  }));
}

rt::Task<CommandResult> get_parameter_groups(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto list = with_state(manager, [](ParameterManagerState& s) { return values_of(s.parameter_groups); });
  if (!list) co_return fail(list.error());
  co_return answer(*list);
}

rt::Task<CommandResult> inject_parameter_group(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto group_name = ctx.arg<std::string>("groupName");
  if (!group_name) co_return fail(group_name.error());
  auto values = ctx.arg<std::map<std::string, double>>("values");
  if (!values) co_return fail(values.error());
  auto face_found = ctx.arg<bool>("faceFound");
  if (!face_found) co_return fail(face_found.error());
  auto members = with_state(manager, [&](ParameterManagerState& s) -> std::optional<std::vector<std::string>> {
    auto it = s.parameter_groups.find(*group_name);
    if (it == s.parameter_groups.end()) return std::nullopt;
    return it->second.parameters;
  });
  if (!members) co_return fail(members.error());
  if (!*members) co_return fail(fmt::format("Parameter group '{}' not found", *group_name));
  std::vector<ParameterValue> list;
  for (const auto& name : **members)
    if (auto v = values->find(name); v != values->end()) list.push_back(ParameterValue{name, v->second, {}, {}});
  if (list.empty()) co_return done();
  co_return done_or_fail(inject_known(ctx, manager, list, *face_found));
}

rt::Task<CommandResult> inject_parameter_values(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto parameters = ctx.arg<std::vector<ParameterValue>>("parameters");
  if (!parameters) co_return fail(parameters.error());
  auto face_found = ctx.arg<bool>("faceFound");
  if (!face_found) co_return fail(face_found.error());
  co_return done_or_fail(inject_known(ctx, manager, *parameters, *face_found));
}

rt::Task<CommandResult> create_parameter_batch(CommandContext ctx) {
  auto manager = ctx.state<ManagerLock>();
  auto updates = ctx.arg<std::vector<std::pair<std::string, double>>>("parameterUpdates");
  if (!updates) co_return fail(updates.error());
  auto face_found = ctx.arg<bool>("faceFound");
  if (!face_found) co_return fail(face_found.error());
  std::vector<ParameterValue> list;
  for (auto& [name, value] : *updates) list.push_back(ParameterValue{std::move(name), value, {}, {}});
  co_return done_or_fail(inject_known(ctx, manager, list, *face_found));
}

}  // namespace

void register_state_commands(CommandTable& table) {
  table.add("initialize_parameter_manager", initialize_parameter_manager);
  table.add("set_parameter_connection_status", set_parameter_connection_status);
  table.add("update_parameter_list_from_mox", update_parameter_list_from_mox);
  table.add("get_parameter_list", get_parameter_list);
  table.add("clear_parameter_cache", clear_parameter_cache);
  table.add("get_parameter_info", get_parameter_info);
  table.add("get_parameter_manager_config", get_parameter_manager_config);
  table.add("get_parameter_manager_state", get_parameter_manager_state);
  table.add("create_parameter_group", create_parameter_group);
  table.add("get_parameter_groups", get_parameter_groups);
  table.add("inject_parameter_group", inject_parameter_group);
  table.add("inject_parameter_values", inject_parameter_values);
  table.add("create_parameter_batch", create_parameter_batch);
}

}  // namespace kelvane::mox
