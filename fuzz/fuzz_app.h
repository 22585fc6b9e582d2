#pragma once
// The application as a fuzz target hands it to a door: a state registry and emits that are written out
// (as the page's bridge would), never sent anywhere.
#include "common/json.h"
#include "shell/app_handle.h"

namespace kelvane::fuzzing {

class FuzzApp : public AppHandle {
 public:
  Result<void> emit_json(std::string_view event, const OJson& payload) override {
    try {
      (void)payload.dump();
    } catch (const std::exception& e) {
      return fail(e.what());  // as the bridge answers a payload that is not UTF-8
    }
    ++emits;
    return {};
  }
  StateRegistry& states() override { return registry; }

  StateRegistry registry;
  std::size_t emits = 0;
};

}  // namespace kelvane::fuzzing
