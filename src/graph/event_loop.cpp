// The single consumer of the event channel: one event at a time, in channel order.
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/log.h"
#include "graph/executor.h"
#include "graph/event_handlers/handlers.h"

namespace kelvane::graph {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

rt::Task<void> dispatch(GraphProcessor p, GraphEvent event) {
  switch (event.tag()) {
    case 4: {
      auto e = std::get<GraphEvent::TriggerNode>(std::move(event.value));
      co_await GraphProcessor::execute_node(p, std::move(e.instance_id), std::move(e.node_id), std::move(e.chain));
      co_return;
    }
    case 5: {
      auto e = std::get<GraphEvent::KeyboardShortcut>(std::move(event.value));
      co_await GraphProcessor::execute_node(p, std::move(e.instance_id), std::move(e.node_id));
      co_return;
    }
    default:
      break;
  }
  // The remaining variants each have their own handler; visit only builds the task.
  auto task = std::visit(
      [&p](auto&& e) -> rt::Task<void> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, GraphEvent::TriggerNode> || std::is_same_v<T, GraphEvent::KeyboardShortcut>)
          return GraphProcessor::execute_node(p, "", "");  // unreachable: handled above
        else
          return handle(p, std::move(e));
      },
      std::move(event.value));
  co_await std::move(task);
}

}  // namespace

rt::Task<void> GraphProcessor::run(GraphProcessor self, rt::Receiver<GraphEvent> receiver) {
  {
    // Under the flag's lock, which deactivation holds while it stops things: a loop that starts after
    // deactivation neither marks the processor active nor starts the focus monitor again.
    auto g = self.is_active_->lock();
    if (self.stopped_.is_cancelled()) {
      receiver.close();
      co_return;
    }
    if (g) **g = true;
    log::out("[GraphProcessor] Graph processor is now active");
    self.check_focus_monitoring();
  }
  for (;;) {
    if (self.stopped_.is_cancelled()) break;
    auto next = co_await (receiver.recv() || self.stopped_.cancelled());
    if (next.index() == 1) break;
    auto event = std::move(std::get<0>(next));
    if (!event) break;
    if (!self.is_active()) break;
    co_await dispatch(self.for_one_event(), std::move(*event));
  }
  // Closed before the log line so anyone who saw it also sees sends fail.
  receiver.close();
  log::out("[GraphProcessor] Graph processor is now inactive");
}

}  // namespace kelvane::graph
