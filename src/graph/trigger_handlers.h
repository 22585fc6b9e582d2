/*
 * Declares one coroutine overload of `handle` for each GraphEvent variant, so a call made with a
 * value of a given variant type picks its handler through ordinary overload resolution. `E` is a
 * short alias used only to name those variant types. Each handler takes the GraphProcessor by
 * value, so the coroutine frame holds its own processor object for as long as the task runs, not a
 * reference that could dangle while it is suspended.
 */
#pragma once
// One handler per trigger variant; the event loop awaits the handler of each event it takes. Each is
// built on one of the patterns of event_patterns.h.
#include "common/runtime.h"
#include "graph/executor.h"

namespace kelvane::graph {

using E = GraphEvent;

// The variants are grouped by source (the Mox, Twitch, window-focus and OBS events), and every
// overload has the same signature shape, so adding a variant means adding one more line here.
rt::Task<void> handle(GraphProcessor p, E::MoxHotkey e);
rt::Task<void> handle(GraphProcessor p, E::MoxModelLoaded e);
rt::Task<void> handle(GraphProcessor p, E::MoxTrackingStatusChanged e);
rt::Task<void> handle(GraphProcessor p, E::MoxParameterValueChanged e);
rt::Task<void> handle(GraphProcessor p, E::TwitchFollower e);
rt::Task<void> handle(GraphProcessor p, E::TwitchSubscribe e);
rt::Task<void> handle(GraphProcessor p, E::TwitchGiftSub e);
rt::Task<void> handle(GraphProcessor p, E::TwitchCheer e);
rt::Task<void> handle(GraphProcessor p, E::TwitchRaid e);
rt::Task<void> handle(GraphProcessor p, E::TwitchChat e);
rt::Task<void> handle(GraphProcessor p, E::TwitchBan e);
rt::Task<void> handle(GraphProcessor p, E::TwitchStreamStatus e);
rt::Task<void> handle(GraphProcessor p, E::WindowsFocusChanged e);
rt::Task<void> handle(GraphProcessor p, E::ObsStreamStatus e);
rt::Task<void> handle(GraphProcessor p, E::ObsSceneChanged e);
rt::Task<void> handle(GraphProcessor p, E::ObsSourceVisibility e);
rt::Task<void> handle(GraphProcessor p, E::ObsRecordingState e);
rt::Task<void> handle(GraphProcessor p, E::ObsSceneTransitionStarted e);
rt::Task<void> handle(GraphProcessor p, E::ObsSceneTransitionEnded e);
rt::Task<void> handle(GraphProcessor p, E::ObsFilterEnableState e);
rt::Task<void> handle(GraphProcessor p, E::ObsMediaInputAction e);
rt::Task<void> handle(GraphProcessor p, E::ObsInputMuteState e);
rt::Task<void> handle(GraphProcessor p, E::ObsInputVolumeChanged e);
rt::Task<void> handle(GraphProcessor p, E::ObsVirtualCamState e);
rt::Task<void> handle(GraphProcessor p, E::ObsScreenshotSaved e);

}  // namespace kelvane::graph
