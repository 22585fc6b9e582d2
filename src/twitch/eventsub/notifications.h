#pragma once
// What each notification becomes: one announcement line, then (with an emitter) the page event and
// the relay event that the page hands to the graph engine.
#include "common/emit.h"
#include "twitch/eventsub/notification_event.h"

namespace kelvane::twitch {

// Never fails: a failed emit is one line, and the other emit is still made.
void handle_notification(const TwitchEvent& event, Emitter* app);

}  // namespace kelvane::twitch
