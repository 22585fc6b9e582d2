#pragma once
// The back end's registry of avatar parameters.
//
// Locks, always taken in this order and never across an await or an emit:
//   1. the manager lock: the sync::Mutex<MOXParameterManager> that the state registry holds;
//   2. then either the state lock (`state`) or the settings lock (`config`), never both together.
//
// Start-up creates it first and registers it last:
//   auto manager = mox::make_parameter_manager_state(mox::default_parameter_manager_config());
//   ...
//   registry.manage<sync::Mutex<mox::MOXParameterManager>>(manager);
// Commands and controllers reach it as ctx.state<sync::Mutex<mox::MOXParameterManager>>().
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/sync.h"
#include "mox_parameters/core/records.h"

namespace kelvane::mox {

class MOXParameterManager {
 public:
  explicit MOXParameterManager(ParameterManagerConfig settings) : config(std::move(settings)) {}
  MOXParameterManager(const MOXParameterManager&) = delete;
  MOXParameterManager& operator=(const MOXParameterManager&) = delete;

  // A key of active_parameters or custom_parameters. Takes the state lock itself; false when it is
  // poisoned. The caller holds the manager lock.
  bool parameter_exists(std::string_view name);

  // Creation claims, under the manager lock: a name whose create request is on its way counts as
  // taken, so two overlapping creations of one name never both send it.
  // False when the name exists or is claimed already.
  bool claim_new_name(const std::string& name);
  // Whether a creation of `name` would be refused as "already exists": known or claimed.
  bool name_taken(const std::string& name);
  // True when VTube Studio's refusal arrived while the request was on its way: nothing is stored then.
  bool drop_claim(const std::string& name);
  // Marks a claimed name as refused; false when no creation of it is on its way.
  bool refuse_claim(const std::string& name);

  // Names VTube Studio said it does not have (a refused creation, an injection into a parameter it
  // lacks): injections into them are refused until a creation of the name goes out again or the
  // next session starts. Under the manager lock.
  void mark_missing(const std::string& name) { missing_.insert(name); }
  void unmark_missing(const std::string& name) { missing_.erase(name); }
  void clear_missing() { missing_.clear(); }
  bool is_missing(const std::string& name) const { return missing_.contains(name); }

  sync::Mutex<ParameterManagerState> state;
  sync::Mutex<ParameterManagerConfig> config;

 private:
  std::set<std::string> claimed_;
  std::set<std::string> refused_;
  std::set<std::string> missing_;
};

using SharedParameterManager = std::shared_ptr<sync::Mutex<MOXParameterManager>>;

// The shared manager object start-up registers, with empty state and the given settings.
SharedParameterManager make_parameter_manager_state(ParameterManagerConfig config);

// Drops a creation claim after a failed create request; a poisoned manager lock leaves it (every later
// operation fails on that lock anyway).
void release_claim(const SharedParameterManager& manager, const std::string& name);

// Runs `f` on the state under the manager lock and then the state lock, in the order above; a poisoned
// lock is the error. `f` must not await or emit.
template <class F>
auto with_state(const SharedParameterManager& manager, F&& f) -> Result<std::invoke_result_t<F&, ParameterManagerState&>> {
  auto m = manager->lock();
  if (!m) return fail(m.error());
  auto s = (*m)->state.lock();
  if (!s) return fail(s.error());
  if constexpr (std::is_void_v<std::invoke_result_t<F&, ParameterManagerState&>>) {
    f(**s);
    return {};
  } else {
    return f(**s);
  }
}

// The values of one of the state's maps, in key order, for answers that copy them out of the lock.
template <class Map>
std::vector<typename Map::mapped_type> values_of(const Map& map) {
  std::vector<typename Map::mapped_type> out;
  out.reserve(map.size());
  for (const auto& [key, value] : map) out.push_back(value);
  return out;
}

// Refuses an injection that names a parameter VTube Studio said it does not have, before it is sent.
Result<void> refuse_missing(const SharedParameterManager& manager, const std::vector<ParameterValue>& values);

// Stores a definition whose create request went out and drops its claim, in one hold of both locks;
// a definition refused meanwhile is not stored.
Result<void> store_created_parameter(const SharedParameterManager& manager, const CustomParameter& parameter,
                                     bool touch_last_sync);

}  // namespace kelvane::mox
