/*
 * Carries bridge texts from any thread to a GLib main loop under the same bound the loopback door
 * uses. Each admitted text becomes a heap Delivery handed to g_main_context_invoke_full.
 * deliver_on_loop runs it once, and free_delivery then deletes it. Delivery's destructor gives the
 * size back to the outbox, whether the text was delivered or its source was discarded with the
 * context.
 */
#include "shell/main_loop_sink.h"

#include <memory>
#include <utility>

#include "shell/page_outbox.h"

namespace kelvane {
namespace {

struct MainLoopQueue {
  MainLoopQueue(net::OutgoingLimits limits, std::function<void(const std::string&)> d)
      : outbox(limits, kWindowDropLine), deliver(std::move(d)) {}
  PageOutbox outbox;
  std::function<void(const std::string&)> deliver;
};

// A text on its way; whether it was delivered or its source went with the context, its bytes count no more.
struct Delivery {
  std::shared_ptr<MainLoopQueue> queue;
  std::string text;
  // Members initialise in declaration order, so this reads the moved-in text: a 12-byte text
  // records 12.
  std::size_t size = text.size();
  ~Delivery() { queue->outbox.sent(size); }
};

gboolean deliver_on_loop(gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  d->queue->deliver(d->text);
  return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data) { std::unique_ptr<Delivery> owned(static_cast<Delivery*>(data)); }

}  // namespace

Bridge::Sink main_loop_sink(GMainContext* context, std::function<void(const std::string&)> deliver,
                            net::OutgoingLimits limits) {
  auto queue = std::make_shared<MainLoopQueue>(limits, std::move(deliver));
  // The reference keeps the context alive as long as any copy of the sink; a null context stays
  // null, which g_main_context_invoke_full takes as the default one.
  std::shared_ptr<GMainContext> loop(context ? g_main_context_ref(context) : nullptr, [](GMainContext* c) {
    if (c) g_main_context_unref(c);
  });
  return [loop, queue](std::string text) {
    queue->outbox.offer(std::move(text), [&](std::string t) {
      auto d = std::make_unique<Delivery>(queue, std::move(t));
      g_main_context_invoke_full(loop.get(), G_PRIORITY_DEFAULT, deliver_on_loop, d.release(), free_delivery);
      // The handoff cannot fail, so the text stays counted until its Delivery is destroyed.
      return true;
    });
  };
}

}  // namespace kelvane
