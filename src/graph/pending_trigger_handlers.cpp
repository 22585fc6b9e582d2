// The trigger variants whose node kinds are not written yet: the event is taken and nothing fires.
// Each is replaced by its real handler as its trigger kinds land.
#include "graph/trigger_handlers.h"

namespace kelvane::graph {

rt::Task<void> handle(GraphProcessor, E::MoxHotkey) { co_return; }
rt::Task<void> handle(GraphProcessor, E::MoxModelLoaded) { co_return; }
rt::Task<void> handle(GraphProcessor, E::MoxTrackingStatusChanged) { co_return; }
rt::Task<void> handle(GraphProcessor, E::MoxParameterValueChanged) { co_return; }
rt::Task<void> handle(GraphProcessor, E::TwitchFollower) { co_return; }
rt::Task<void> handle(GraphProcessor, E::TwitchSubscribe) { co_return; }
rt::Task<void> handle(GraphProcessor, E::TwitchGiftSub) { co_return; }
rt::Task<void> handle(GraphProcessor, E::TwitchCheer) { co_return; }
rt::Task<void> handle(GraphProcessor, E::TwitchRaid) { co_return; }
rt::Task<void> handle(GraphProcessor, E::TwitchChat) { co_return; }
rt::Task<void> handle(GraphProcessor, E::TwitchBan) { co_return; }
rt::Task<void> handle(GraphProcessor, E::TwitchStreamStatus) { co_return; }
rt::Task<void> handle(GraphProcessor, E::WindowsFocusChanged) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsStreamStatus) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsSceneChanged) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsSourceVisibility) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsRecordingState) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsSceneTransitionStarted) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsSceneTransitionEnded) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsFilterEnableState) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsMediaInputAction) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsInputMuteState) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsInputVolumeChanged) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsVirtualCamState) { co_return; }
rt::Task<void> handle(GraphProcessor, E::ObsScreenshotSaved) { co_return; }

}  // namespace kelvane::graph
