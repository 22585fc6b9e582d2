/*
 * Keeps one process-wide GraphSink behind a mutex and delivers records through it, or through the
 * engine's own slot while none is set.
 */
#include "obs/graph_sink.h"

#include <mutex>

namespace kelvane::obs {

namespace {
std::mutex g_sink_mutex;
GraphSink g_sink;
}  // namespace

void set_graph_sink(GraphSink sink) {
  std::lock_guard lk(g_sink_mutex);
  g_sink = std::move(sink);
}

GraphDelivery deliver_to_graph(AppHandle& app, const OBSEvent& event, const std::function<void()>& before_send) {
  GraphSink sink;
  {
    std::lock_guard lk(g_sink_mutex);
    // Copied so that the sink runs unlocked.
    sink = g_sink;
  }
  if (!sink) return default_graph_sink(app, event, before_send);
  return sink(app, event, before_send);
}

}  // namespace kelvane::obs
