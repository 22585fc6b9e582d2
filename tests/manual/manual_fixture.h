#pragma once
// One program's worth of manual-controller state on a fake app: the registry, the hotkey slot and
// the parameter manager registered, the commands in the app's table, and a scripted keyboard.
#include <gtest/gtest.h>

#include <memory>

#include "mox_parameters/controllers/manual/commands.h"
#include "mox_parameters/controllers/manual/controller_state.h"
#include "mox_parameters/controllers/manual/hotkey_manager.h"
#include "mox_parameters/core/manager.h"
#include "platform/keyboard/fake_key_state_poller.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/log_capture.h"

namespace kelvane::testing {

class ManualTest : public ::testing::Test {
 protected:
  ManualTest() {
    // Polling tasks are never joined: the app outlives them.
    keep_until_exit(app_);
    app().registry.manage(registry);
    app().registry.manage(slot);
    app().registry.manage<sync::Mutex<mox::MOXParameterManager>>(manager);
    // New hotkey managers open `open_poller`: the scripted keyboard unless a test picks another.
    app().registry.manage(std::make_shared<platform::KeyboardPollerSource>(
        platform::KeyboardPollerSource{[this] { return open_poller(); }}));
    manual::register_commands(app().commands);
  }
  ~ManualTest() override {
    if (auto s = registry->lock()) (*s)->controllers.clear();
    EXPECT_TRUE(eventually([&] {
      auto s = registry->lock();
      return !s || (*s)->polled_ids.empty();
    })) << "a polling task outlived its controller";
    // The manager goes with the test, and its thread with it.
    if (auto held = slot->lock(); held && **held) {
      (void)(***held)->stop();
      **held = std::nullopt;
    }
  }

  FakeApp& app() { return *app_; }
  // A valid controller made by the command; answers its id.
  std::string create(const std::string& parameter_name, double min = 0, double max = 10, double def = 0,
                     double step = 1) {
    auto r = app().invoke("create_manual_controller", {{"name", parameter_name},
                                                       {"parameterName", parameter_name},
                                                       {"explanation", ""},
                                                       {"minValue", min},
                                                       {"maxValue", max},
                                                       {"defaultValue", def},
                                                       {"stepSize", step}});
    EXPECT_TRUE(r) << r.error();
    return r ? r->get<std::string>() : "";
  }
  manual::CustomParameterController controller(const std::string& id) {
    auto s = registry->lock();
    return (*s)->controllers.at(id);
  }
  template <class F>
  void change(const std::string& id, F&& f) {
    auto s = registry->lock();
    f((*s)->controllers.at(id));
  }

  LogCapture logs;
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<manual::SharedControllerState> registry = std::make_shared<manual::SharedControllerState>();
  std::shared_ptr<manual::HotkeyManagerSlot> slot = std::make_shared<manual::HotkeyManagerSlot>();
  mox::SharedParameterManager manager = mox::make_parameter_manager_state({});
  std::shared_ptr<platform::FakeKeyboard> keyboard = platform::FakeKeyboard::create();
  platform::PollerFactory open_poller = keyboard->opener();
};

}  // namespace kelvane::testing
