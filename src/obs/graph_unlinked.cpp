#include "obs/graph_sink.h"

namespace kelvane::obs {

// Built when the graph engine is not part of the program: there is never a processor to trigger.
GraphDelivery default_graph_sink(AppHandle&, const OBSEvent&, const std::function<void()>&) {
  return {GraphDelivery::Outcome::NoProcessor, {}};
}

}  // namespace kelvane::obs
