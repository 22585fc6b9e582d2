#pragma once
// The event listener: one task per connection that turns OBS events into page events and graph
// events, and reports the end of its connection.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/runtime.h"
#include "obs/connection.h"
#include "obs/event.h"
#include "obs/graph_sink.h"
#include "shell/app_handle.h"

namespace kelvane::obs {

// Makes every running listener end quietly: a disconnect or a newer connection reports the status
// itself, so no "Connection lost" follows a stop that was asked for.
std::uint64_t supersede_listeners();

// The source name of a scene item: GetSceneItemSource where the server has it, else the item's entry
// in GetSceneItemList of the scene, or GetGroupSceneItemList when the scene is a group
// (obs-websocket 5.1 has neither the request nor scene uuids).
rt::Task<Result<std::string>> get_scene_item_source(std::shared_ptr<Connection> connection, std::string scene_name,
                                                    std::optional<std::string> scene_uuid, std::int64_t item_id);

// How many listener tasks are still running (tests wait for zero before tearing down).
std::size_t running_listeners();

// Handles one decoded record: the two page events, then the graph step through `sink` (the engine's
// own slot when it is empty).
void dispatch_event(AppHandle& app, const OBSEvent& record, const GraphSink& sink);

}  // namespace kelvane::obs
