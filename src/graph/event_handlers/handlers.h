/*
 * Declares one handle overload per event variant, so a single handle(p, e) call resolves to the
 * right handler by the event's static type. Every overload takes the processor and the event by
 * value. In the ones written as coroutines, those copies live in the coroutine frame and outlive
 * any suspension. The avatar handlers do all their work before completing. The focus and OBS
 * handlers await node execution, so they can stay suspended for as long as the graph runs.
 */
#pragma once
// One handler per trigger variant; the event loop awaits the handler of each event it takes. Each is
// built on one of the patterns of patterns.h.
#include "common/runtime.h"
#include "graph/executor.h"

namespace kelvane::graph {

// The four avatar overloads only start executions and never await them. The Twitch, focus and OBS
// overloads that follow write into nodes.
rt::Task<void> handle(GraphProcessor p, GraphEvent::MoxHotkey e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::MoxModelLoaded e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::MoxTrackingStatusChanged e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::MoxParameterValueChanged e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchFollower e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchSubscribe e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchGiftSub e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchCheer e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchRaid e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchChat e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchBan e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::TwitchStreamStatus e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::WindowsFocusChanged e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsStreamStatus e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsSceneChanged e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsSourceVisibility e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsRecordingState e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsSceneTransitionStarted e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsSceneTransitionEnded e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsFilterEnableState e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsMediaInputAction e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsInputMuteState e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsInputVolumeChanged e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsVirtualCamState e);
rt::Task<void> handle(GraphProcessor p, GraphEvent::ObsScreenshotSaved e);

}  // namespace kelvane::graph
