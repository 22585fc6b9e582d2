#pragma once
// Nodes whose work leaves the program (a browser opened, a file handed to its application, a sound
// played) each have a rate of their own, whatever the graph around them does: a cycle through such a
// node must not start a process or a sound hundreds of times a minute.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "graph/chain.h"

namespace kelvane::graph {

// Launches per node: a few at once, then two a second.
inline constexpr double kLaunchBurst = 3;
inline constexpr double kLaunchesPerSecond = 2;

class LaunchRates {
 public:
  // Whether the node may launch now. The first refusal after a launch prints one line under `tag`
  // naming the node's (escaped) label; the refusals after it print nothing.
  bool allow(const std::string& instance_id, const std::string& node_id, std::string_view tag, std::string_view label);

 private:
  struct Node {
    TokenBucket launches{kLaunchBurst, kLaunchesPerSecond};
    bool refusing = false;
  };
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Node> nodes_;
};

}  // namespace kelvane::graph
