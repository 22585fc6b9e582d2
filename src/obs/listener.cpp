/*
 * Runs one task per connection that pulls raw OBS events from the connection's stream, turns each
 * into an OBSEvent, and passes it to dispatch_event, which emits the two page events and then
 * delivers the record to the graph. Scene item visibility events need a round trip to OBS to learn
 * the source name; get_scene_item_source falls back to item listings when GetSceneItemSource is
 * unavailable. Two process-wide atomics are shared by all listeners: a generation that lets a
 * requested stop silence the loss report, and a count of live tasks.
 */
#include "obs/listener.h"

#include <atomic>
#include <limits>

#include "common/live_count.h"
#include "common/log.h"
#include "obs/client.h"
#include "obs/client_slot.h"
#include "obs/graph_sink.h"
#include "obs/reply.h"

namespace kelvane::obs {

namespace {

// Raised by supersede_listeners; each listener keeps the value that was current when it started.
std::atomic<std::uint64_t> g_listener_generation{0};
std::atomic<int> g_running_listeners{0};

rt::Task<std::string> resolve_source_name(wire::SceneItemEnableStateChanged e) {
  // Returned on every failure below, so the record is still dispatched; for example, item 12
  // becomes UnknownSource_12.
  std::string unknown = fmt::format("UnknownSource_{}", e.scene_item_id);
  // The connection only: the look-up holds no lock while OBS answers, so a disconnect ends it at once.
  auto client = co_await snapshot_obs_client();
  if (!client) {
    log::err("[OBS] OBS_CLIENT is None");
    co_return unknown;
  }
  auto connection = client->connection;
  if (!connection) {
    log::err("[OBS] Client not initialized");
    co_return unknown;
  }
  // Ids above the int64 maximum are sent as 0 rather than wrapping to a negative value.
  auto id = e.scene_item_id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                ? std::int64_t{0}
                : static_cast<std::int64_t>(e.scene_item_id);
  auto name = co_await get_scene_item_source(connection, e.scene_name, e.scene_uuid.value, id);
  if (!name) {
    log::err("[OBS] Failed to resolve scene item {} to source name: {}", e.scene_item_id, name.error());
    co_return unknown;
  }
  log::out("[OBS] Successfully resolved item_id {} to source name: {}", e.scene_item_id, log::escape(*name));
  co_return *name;
}

rt::Task<std::optional<OBSEvent>> scene_item_record(RawEvent raw) {
  auto e = rec::read<wire::SceneItemEnableStateChanged>(raw.event_data);
  // Unreadable event data yields no record, so listen dispatches nothing for it.
  if (!e) co_return std::nullopt;
  log::out("[OBS] Received SceneItemEnableStateChanged event: scene={}, item_id={}, enabled={}",
           log::escape(e->scene_name), e->scene_item_id, e->scene_item_enabled);
  std::string source = co_await resolve_source_name(*e);
  log::out("[OBS] Creating SourceVisibilityChanged event: source={}, scene={}, visible={}", log::escape(source),
           log::escape(e->scene_name), e->scene_item_enabled);
  // Positional in SourceVisibilityChanged's member order; both uuids are left empty.
  co_return event::SourceVisibilityChanged{source, "", e->scene_name, "", e->scene_item_enabled};
}

void emit_lost_status(AppHandle& app) {
  OBSConnectionStatus lost{false, false, "Connection lost", std::nullopt, std::nullopt};
  if (auto r = emit(app, "obs-status-update", lost); !r) log::err("[OBS] Failed to emit disconnect status: {}", r.error());
}

// `running` lives in the coroutine frame for the task's whole run, and running_listeners reads the
// counter it was built from.
rt::Task<void> listen(AppHandle* app, rt::Receiver<RawEvent> events, std::uint64_t generation, GraphSink sink,
                      LiveToken running) {
  log::out("[OBS] Event listener task started");
  for (;;) {
    auto raw = co_await events.recv();
    // An empty receive is the loop's only exit.
    if (!raw) break;
    log::out("[OBS] Received event: {}", describe_event(*raw));
    std::optional<OBSEvent> record;
    // Awaited inside the loop, so later events wait until OBS has answered the look-up.
    if (raw->event_type == "SceneItemEnableStateChanged")
      record = co_await scene_item_record(std::move(*raw));
    else
      record = translate_event(*raw);
    if (record) dispatch_event(*app, *record, sink);
  }
  // A stop that was asked for has reported its own status already.
  if (generation != g_listener_generation.load()) {
    log::out("[OBS] Event listener task ended - connection closed");
    co_return;
  }
  log::out("[OBS] Event listener task ended - connection lost");
  emit_lost_status(*app);
}

}  // namespace

// Returns the new generation; listeners started before it no longer match.
std::uint64_t supersede_listeners() { return ++g_listener_generation; }

std::size_t running_listeners() { return static_cast<std::size_t>(g_running_listeners.load()); }

rt::Task<Result<std::string>> get_scene_item_source(std::shared_ptr<Connection> connection, std::string scene_name,
                                                    std::optional<std::string> scene_uuid, std::int64_t item_id) {
  if (scene_uuid) {
    Json query = {{"sceneUuid", *scene_uuid}, {"sceneItemId", item_id}};
    auto answer = co_await connection->request("GetSceneItemSource", std::move(query));
    if (answer) {
      auto source = rec::read<wire::GetSceneItemSource>(*answer);
      if (!source) co_return fail("invalid response: missing `sourceName` or `sourceUuid`");
      co_return std::move(source->source_name);
    }
    // Only UnknownRequestType falls through to the listing; any other error is returned as is.
    if (answer.error() != "API error: UnknownRequestType") co_return fail(answer.error());
  }
  // Copied into the first request, not moved, because the group retry sends the same object again.
  Json scene = {{"sceneName", scene_name}};
  auto list = co_await connection->request("GetSceneItemList", scene);
  // An item inside a group reports the group as its scene, and groups have their own listing.
  if (!list && list.error() == "API error: InvalidResourceType")
    list = co_await connection->request("GetGroupSceneItemList", std::move(scene));
  if (!list) co_return fail(list.error());
  auto items = read_reply<wire::SceneItemList>(*list);
  if (!items) co_return fail(items.error());
  for (const auto& entry : items->scene_items) {
    auto item = read_object<wire::SceneItem>(entry);
    if (!item || item->scene_item_id != item_id) continue;
    // A matching item without a source name fails at once instead of trying later entries.
    if (!item->source_name.value) co_return fail(missing_response_field("sourceName"));
    co_return std::move(*item->source_name.value);
  }
  // The answer GetSceneItemSource gives for an item the scene does not hold.
  co_return fail("API error: ResourceNotFound");
}

void dispatch_event(AppHandle& app, const OBSEvent& record, const GraphSink& sink) {
  // Written once and sent under both event names; a failed emit is only logged and does not stop
  // the other emit or the graph step.
  OJson payload = write_event(record);
  if (auto r = emit(app, "obs-graph-event", payload); !r) log::err("[OBS] Failed to emit graph event: {}", r.error());
  if (auto r = emit(app, "obs-event", payload); !r) log::err("[OBS] Failed to emit frontend event: {}", r.error());

  // Null for any other kind; the lambda captures this pointer into `record`, which outlives the
  // delivery call.
  const auto* visibility = std::get_if<event::SourceVisibilityChanged>(&record);
  auto delivery = deliver_to_graph(sink, app, record, [visibility] {
    if (visibility)
      log::out("[OBS] Triggering source visibility graph: source={}, scene={}, visible={}",
               log::escape(visibility->source_name), log::escape(visibility->scene_name), visibility->visible);
  });
  using O = GraphDelivery::Outcome;
  switch (delivery.outcome) {
    case O::NoProcessor: log::out("[OBS] GraphProcessor not available, skipping event trigger"); break;
    case O::SlotFailed: log::err("[OBS] Failed to access GraphProcessor state: {}", delivery.error); break;
    // The record's own line, formatted at run time with the sender's error as its single argument.
    case O::Failed: log::err(fmt::runtime(trigger_failure_line(record)), delivery.error); break;
    case O::Sent:
      if (visibility) log::out("[OBS] Successfully sent source visibility trigger to graph processor");
      break;
  }
}

void OBSWebSocketClient::start_event_listener() {
  if (!connection || !app_handle) {
    log::out("[OBS] Client or app handle not available for event listening");
    return;
  }
  log::out("[OBS] Starting event listener task...");
  auto events = connection->take_events();
  if (!events) {
    log::err("[OBS] Failed to get event stream from client");
    return;
  }
  // The generation is read now, at spawn, so a later supersede_listeners makes this task end
  // quietly; the options' graph_sink is copied into the task.
  rt::spawn(listen(app_handle, std::move(*events), g_listener_generation.load(), options.graph_sink,
                   LiveToken(g_running_listeners)));
}

}  // namespace kelvane::obs
