// Hostile addresses and file names through the commands that open them, against the desktop's real
// launcher and a recording handler: each reaches the handler whole and runs nothing, whatever the
// handler's Exec line, and one with a line feed is refused.
#include <gtest/gtest.h>

#include "commands/general.h"
#include "platform/opener/opener.h"
#include "support/fake_app.h"
#include "support/recording_desktop.h"

namespace {

using namespace kelvane;
using kelvane::testing::RecordingDesktop;

std::string error_of(const CommandResult& r) { return r ? "" : r.error(); }

// Each Exec line in a process of its own: GIO reads the desktop's files once.
TEST(LaunchPathsDeathTest, TheCommandsHandEveryAddressOverAsData) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& exec : kelvane::testing::address_exec_lines()) {
    EXPECT_EXIT(
        {
          RecordingDesktop desktop(exec);
          kelvane::testing::FakeApp app;
          app.registry.manage<platform::Opener>(platform::make_system_opener());
          general::register_commands(app.commands);
          std::string problems;
          for (const auto& address : kelvane::testing::hostile_addresses())
            problems += desktop.problems(address, error_of(app.invoke("open_url", Json{{"url", address}})));
          desktop.exit_with(problems);
        },
        ::testing::ExitedWithCode(0), "")
        << exec;
  }
  for (const auto& exec : kelvane::testing::file_exec_lines()) {
    EXPECT_EXIT(
        {
          RecordingDesktop desktop(exec);
          kelvane::testing::FakeApp app;
          app.registry.manage<platform::Opener>(platform::make_system_opener());
          general::register_commands(app.commands);
          std::string problems;
          for (const auto& name : kelvane::testing::hostile_file_names()) {
            const auto path = desktop.file(name);
            auto r = app.invoke("open_file_with_system", Json{{"filePath", path}, {"action", "open"}});
            problems += desktop.problems(path, error_of(r));
          }
          desktop.exit_with(problems);
        },
        ::testing::ExitedWithCode(0), "")
        << exec;
  }
}

}  // namespace
