#pragma once
// The chat trigger kind and the decision whether one chat message concerns one chat node.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/nodes/node_executor.h"

namespace kelvane::graph::kinds {

// The message side of a match, taken from the chat event.
struct ChatMessageView {
  std::string_view message;
  std::string_view user_name;
  std::string_view user_login;  // not consulted
  std::string_view user_id;
  bool is_broadcaster = false;
  bool is_moderator = false;
  bool is_subscriber = false;
  bool is_vip = false;
  bool is_artist = false;
  bool is_command = false;
  bool is_reply = false;
  std::uint32_t bits = 0;
};

// The node side of a match: the chat node's settings.
struct ChatMatchSettings {
  std::optional<std::string> message_pattern;
  std::string match_type = "contains";
  bool case_sensitive = false;
  std::string user_role = "all";
  std::optional<std::vector<std::string>> specific_users;  // for the role "specific"
  std::optional<std::string> user_names;                   // comma-separated, for the role "usernames"
  std::optional<std::string> user_ids;                     // comma-separated, for the role "userids"
  std::optional<bool> include_cheers;
  std::optional<bool> include_replies;

  // Missing or mistyped keys give the defaults. The list for "specific" is the node's "specificUsers":
  // an array of names or one comma-separated text.
  static ChatMatchSettings from_node(const GraphNode& node);
};

class TwitchChatTriggerNode : public NodeExecutor {
 public:
  // Never waits and never fails; runs under the engine's instance lock.
  static bool matches_message(const ChatMessageView& message, const ChatMatchSettings& settings);

  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override;
};

}  // namespace kelvane::graph::kinds
