#include <gtest/gtest.h>

#include <algorithm>

#include "lib.h"
#include "command_names.h"

namespace kelvane {
namespace {

TEST(CommandNames, TheRegisteredNamesAreThePagesCommands) {
  CommandTable table;
  register_all_commands(table);
  // Every page command is registered, so a lost registration fails here.
  for (auto name : testing::kCommandNames) EXPECT_TRUE(table.contains(name)) << name << " is not registered";
  for (const auto& name : table.names())
    EXPECT_NE(std::find(testing::kCommandNames.begin(), testing::kCommandNames.end(), name),
              testing::kCommandNames.end())
        << name << " is not a command of the page";
}

}  // namespace
}  // namespace kelvane
