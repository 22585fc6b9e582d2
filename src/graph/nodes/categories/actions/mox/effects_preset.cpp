// Applies an effects preset that the page keeps. Unlike the other avatar actions, a node without a
// usable preset id is an error.
#include <cstdint>

#include "common/log.h"
#include "graph/nodes/categories/actions/mox/mox_request.h"
#include "graph/nodes/categories/node_kinds.h"

namespace kelvane::graph::kinds {
namespace {

bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the UTF-8 text holds nothing but white space; a byte that starts no valid sequence counts as
// content.
bool is_blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t c = 0;
    std::size_t len = 0;
    if (b < 0x80) {
      c = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      len = 3;
    } else {
      return false;  // four-byte code points hold no white space
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cont = static_cast<unsigned char>(s[i + k]);
      if ((cont & 0xC0) != 0x80) return false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!is_unicode_space(c)) return false;
    i += len;
  }
  return true;
}

class EffectsPresetActionNode : public NodeExecutor {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    auto id = ctx.node.get_string("presetId");
    if (!id) {
      auto message = fmt::format("Effects preset node '{}' has no preset ID configured", ctx.node.label());
      log::out("[EffectsPresetActionNode] {}", message);
      co_return fail(message);
    }
    const std::string display = ctx.node.get_string("presetDisplay").value_or("Unknown Effects Preset");
    log::out("[EffectsPresetActionNode] Executing MOX effects preset node: {} (ID: {})", display, *id);
    if (is_blank(*id)) co_return fail("Effects preset ID is empty");

    log::out("[EffectsPresetActionNode] Sending effects preset request to frontend for: {}", display);
    if (auto r = send_mox_request(ctx, "trigger_mox_effects_preset", {{"preset_id", *id}}); !r) {
      auto message = fmt::format("Failed to send MOX effects preset request for '{}': {}", display, r.error());
      log::out("[EffectsPresetActionNode] {}", message);
      co_return fail(message);
    }
    log::out("[EffectsPresetActionNode] Successfully sent effects preset request for: {}", display);
    co_return NodeExecutionResult::Continue();
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_effects_preset_action() { return std::make_shared<EffectsPresetActionNode>(); }

}  // namespace kelvane::graph::kinds
