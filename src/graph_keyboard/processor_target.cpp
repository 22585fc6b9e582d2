#include "graph_keyboard/processor_target.h"

#include "graph/executor.h"

namespace kelvane::graph {

Result<bool> ProcessorSlotTarget::has_processor() {
  auto g = slot_->lock();
  if (!g) return fail(g.error());
  return (*g)->has_value();
}

Result<SendOutcome> ProcessorSlotTarget::send_keyboard_shortcut(const std::string& node_id,
                                                                const std::string& instance_id) {
  auto g = slot_->lock();
  if (!g || !**g) return SendOutcome::NotSent;
  // Only queued: the listener never waits for the node to run.
  if (auto r = (***g)->send_keyboard_shortcut_event(node_id, instance_id); !r) return fail(r.error());
  return SendOutcome::Sent;
}

}  // namespace kelvane::graph
