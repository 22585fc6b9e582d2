#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "lib.h"
#include "command_names.h"

namespace kelvane {
namespace {

TEST(CommandNames, EveryRegisteredNameIsOneOfThePagesCommands) {
  CommandTable table;
  register_all_commands(table);
  std::vector<std::string> missing;
  for (auto name : testing::kCommandNames)
    if (!table.contains(name)) missing.emplace_back(name);
  std::cout << "[shell] " << (testing::kCommandNames.size() - missing.size()) << " of " << testing::kCommandNames.size() << " commands registered; not yet:";
  for (const auto& m : missing) std::cout << ' ' << m;
  std::cout << '\n';
  for (const auto& name : table.names())
    EXPECT_NE(std::find(testing::kCommandNames.begin(), testing::kCommandNames.end(), name),
              testing::kCommandNames.end())
        << name << " is not a command of the page";
}

}  // namespace
}  // namespace kelvane
