#pragma once
// The listener's target in the program: the shared processor slot itself, not the processor in it,
// so a processor created after the listener started is reached without a restart.
#include <memory>

#include "graph/slots.h"
#include "graph_keyboard/shortcut_target.h"

namespace kelvane::graph {

class ProcessorSlotTarget : public ShortcutEventTarget {
 public:
  explicit ProcessorSlotTarget(std::shared_ptr<GraphProcessorSlot> slot) : slot_(std::move(slot)) {}
  Result<bool> has_processor() override;
  // An empty or poisoned slot sends nothing; a closed channel answers the processor's error text.
  Result<SendOutcome> send_keyboard_shortcut(const std::string& node_id, const std::string& instance_id) override;

 private:
  std::shared_ptr<GraphProcessorSlot> slot_;
};

}  // namespace kelvane::graph
