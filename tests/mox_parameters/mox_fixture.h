#pragma once
// The parameter core wired into a fake application as start-up wires it into the real one.
#include <gtest/gtest.h>

#include <string>

#include "mox_parameters/core/manager.h"
#include "mox_parameters/core/simple_commands.h"
#include "support/fake_app.h"

namespace kelvane::mox::test {

using ManagerLock = sync::Mutex<MOXParameterManager>;

class MoxFixture : public ::testing::Test {
 protected:
  MoxFixture() {
    register_commands(app.commands);
    app.registry.manage<ManagerLock>(manager);
  }

  // The answer as the page reads it, or the error text prefixed by "error: ".
  std::string call(const std::string& name, Json args = Json::object()) {
    auto r = app.invoke(name, std::move(args));
    return r ? to_read_form(*r).dump() : "error: " + r.error();
  }
  Json ok(const std::string& name, Json args = Json::object()) {
    auto r = app.invoke(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? to_read_form(*r) : Json();
  }

  ParameterManagerState state_copy() {
    auto m = manager->lock();
    auto s = (*m)->state.lock();
    return **s;
  }
  void with_state(auto fn) {
    auto m = manager->lock();
    auto s = (*m)->state.lock();
    fn(**s);
  }
  void poison_state() {
    auto m = manager->lock();
    (*m)->state.poison_for_test();
  }
  std::vector<Json> requests() {
    std::vector<Json> out;
    for (const auto& e : app.emitted("mox_parameter_request")) out.push_back(e.payload);
    return out;
  }

  testing::FakeApp app;
  SharedParameterManager manager = make_parameter_manager_state(default_parameter_manager_config());
};

inline Json definition(std::string name, double min = 0, double max = 1, double def = 0, std::string explanation = "") {
  return Json{{"parameter_name", std::move(name)},
              {"explanation", std::move(explanation)},
              {"min", min},
              {"max", max},
              {"default_value", def}};
}

inline Json create_request(const Json& definition) {
  return Json{{"type", "create_custom_parameter"}, {"data", definition}};
}

inline Json reported(std::string name, double value = 0) {
  return Json{{"name", std::move(name)}, {"added_by", "VTube Studio"}, {"value", value},
              {"min", -1.0},             {"max", 1.0},                 {"default_value", 0.0}};
}

}  // namespace kelvane::mox::test
