#pragma once
// A real graph processor in the application's slot whose channel a test reads as the event loop would.
#include <chrono>
#include <memory>
#include <optional>

#include "common/runtime.h"
#include "graph/executor.h"
#include "graph/slots.h"

namespace kelvane::testing {

// Fills `slot` with a new processor and answers the receiving end of its channel.
inline rt::Receiver<graph::GraphEvent> install_live_processor(AppHandle& app, graph::GraphProcessorSlot& slot) {
  auto [processor, rx] = graph::GraphProcessor::create(app);
  if (auto g = slot.lock()) **g = std::make_shared<graph::GraphProcessor>(std::move(processor));
  return std::move(rx);
}

// The next event, or none when the channel stays quiet for 5 s or is closed.
inline std::optional<graph::GraphEvent> next_graph_event(rt::Receiver<graph::GraphEvent>& rx) {
  auto r = rt::block_on(rt::with_timeout(rx.recv(), std::chrono::seconds(5)));
  if (!r || !*r) return std::nullopt;
  return std::move(**r);
}

}  // namespace kelvane::testing
