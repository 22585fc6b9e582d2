#pragma once
// The page carries out avatar requests: every avatar action emits one `mox_request` {type, data}.
#include <string_view>

#include "graph/nodes/node_executor.h"

namespace kelvane::graph::kinds {

inline Result<void> send_mox_request(const NodeExecutionContext& ctx, std::string_view type, OJson data) {
  OJson payload = {{"type", type}, {"data", std::move(data)}};
  return ctx.app().emit_json("mox_request", payload);
}

}  // namespace kelvane::graph::kinds
