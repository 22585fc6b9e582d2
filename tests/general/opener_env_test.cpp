// What the programs that the opener starts find in their environment: not the variables this process
// set for its own web view, but everything else it has, the user's own values included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/opener/opener.h"
#include "support/eventually.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kWebViewOwn = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

fs::path fresh_folder() {
  char tmpl[] = "/tmp/kelvane-opener-env-XXXXXX";
  return fs::path(mkdtemp(tmpl));
}

// A program that writes its whole environment to `out`, whole or not at all.
fs::path env_probe(const fs::path& dir, const fs::path& out) {
  auto script = dir / "probe.sh";
  std::ofstream(script) << "#!/bin/sh\nenv > '" << out.string() << ".part' && mv '" << out.string() << ".part' '"
                        << out.string() << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// The child's environment, once it has written it.
std::string environment_of_child(const fs::path& out) {
  if (!kelvane::testing::eventually([&] { return fs::exists(out); }, std::chrono::seconds(20))) return "(nothing written)";
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  return "\n" + text.str();
}

TEST(OpenerEnvironment, AStartedProgramGetsTheUsersEnvironmentWithoutTheWebViewsOwn) {
  auto dir = fresh_folder();
  unsetenv(kWebViewOwn);
  kelvane::platform::set_own_environment(kWebViewOwn, "1");
  ASSERT_STREQ(std::getenv(kWebViewOwn), "1");  // the web view's processes still get it
  setenv("KELVANE_USERS_VALUE", "mine", 1);
  kelvane::platform::set_own_environment("KELVANE_USERS_VALUE", "ours");
  ASSERT_STREQ(std::getenv("KELVANE_USERS_VALUE"), "mine");

  auto out = dir / "env";
  auto started = kelvane::platform::make_system_opener()->launch(env_probe(dir, out).string(), {});
  ASSERT_TRUE(started) << started.error();
  auto env = environment_of_child(out);
  EXPECT_EQ(env.find(std::string("\n") + kWebViewOwn + "="), std::string::npos) << env;
  EXPECT_NE(env.find("\nKELVANE_USERS_VALUE=mine\n"), std::string::npos) << env;
  EXPECT_NE(env.find("\nPATH="), std::string::npos) << env;
  fs::remove_all(dir);
}

// The desktop's handler for an address, started by GIO. Run in a fresh process, so that GIO reads the
// desktop files of the folders set here.
TEST(OpenerEnvironmentDeathTest, TheHandlerOfAnAddressGetsNoneOfTheWebViewsOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto dir = fresh_folder();
        auto out = dir / "env";
        fs::create_directories(dir / "data/applications");
        fs::create_directories(dir / "config");
        std::ofstream(dir / "data/applications/kelvane-env-probe.desktop")
            << "[Desktop Entry]\nType=Application\nName=probe\nNoDisplay=true\nExec=" << env_probe(dir, out).string()
            << " %u\nMimeType=x-scheme-handler/kelvane-env-probe;\n";
        std::ofstream(dir / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/kelvane-env-probe=kelvane-env-probe.desktop\n";
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (dir / "none").c_str(), 1);
        unsetenv(kWebViewOwn);
        kelvane::platform::set_own_environment(kWebViewOwn, "1");
        auto opened = kelvane::platform::make_system_opener()->open_uri("kelvane-env-probe:x");
        if (!opened) {
          std::cerr << "not opened: " << opened.error() << "\n";
          std::exit(2);
        }
        auto env = environment_of_child(out);
        bool clean = env.find("\nXDG_DATA_HOME=") != std::string::npos &&
                     env.find(std::string("\n") + kWebViewOwn + "=") == std::string::npos;
        if (!clean) std::cerr << "child environment:" << env << "\n";
        fs::remove_all(dir);
        std::exit(clean ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
