#pragma once
// Where OBS records reach the graph engine: the listener hands them to the GraphProcessor slot of the
// application, locked from its look-up until the sender has returned; the graph-trigger commands use
// the same senders on a copy of the processor.
#include <functional>
#include <string>

#include "common/result.h"
#include "obs/event.h"
#include "shell/app_handle.h"

namespace kelvane::graph {
class GraphProcessor;
}

namespace kelvane::obs {

// The record's graph event through the processor's sender; the kinds without one send nothing.
Result<void> send_to_processor(const graph::GraphProcessor& p, const OBSEvent& event);

// The listener's line when the record's sender refused, a format taking the sender's text; the kinds
// without a graph event share a plain one.
const char* trigger_failure_line(const OBSEvent& event);

struct GraphDelivery {
  enum class Outcome {
    NoProcessor,  // the slot holds no processor
    Sent,         // sent, or nothing to send for this kind
    Failed,       // the sender refused: `error` holds its text
    SlotFailed,   // the slot's lock is poisoned: `error` holds its text
  };
  Outcome outcome = Outcome::NoProcessor;
  std::string error;
};

// `before_send` runs once a processor was found, just before its sender is called.
using GraphSink = std::function<GraphDelivery(AppHandle& app, const OBSEvent& event,
                                              const std::function<void()>& before_send)>;

// The engine's own slot: the processor found there gets the record's graph event.
GraphDelivery default_graph_sink(AppHandle& app, const OBSEvent& event, const std::function<void()>& before_send);

// Through `sink`, or the engine's own slot when it is empty.
GraphDelivery deliver_to_graph(const GraphSink& sink, AppHandle& app, const OBSEvent& event,
                               const std::function<void()>& before_send);

}  // namespace kelvane::obs
