/*
 * Gives the Twitch command suites one fixture: a fake application with the Twitch commands
 * registered and an empty graph processor slot placed in its registry. A test that needs events
 * calls install_processor, which puts a live processor in the slot and keeps a receiver on its
 * channel. next_events then drains that channel the way the event loop would, and describe turns
 * each event into its tag plus named fields. read flattens a command result into one Json, so
 * success and failure compare alike. TearDown empties the slot so the processor goes before the
 * rest of the fixture.
 */
#pragma once
// One fixture for the Twitch command suites: a fake application with the Twitch commands, a live
// processor in its slot whose channel the test reads as the event loop would, and `describe`, which
// turns each received Twitch variant into its tag and fields.
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "common/runtime.h"
#include "graph/executor.h"
#include "graph/slots.h"
#include "support/fake_app.h"
#include "support/live_processor.h"
#include "support/log_capture.h"
#include "twitch/commands/commands.h"

namespace kelvane::twitch::test {

// Gives an optional-like value or JSON null, so absent optional fields compare as null rather than
// being left out.
inline Json opt(const auto& v) { return v ? Json(*v) : Json(nullptr); }

inline Json variant_json(int tag, Json fields) { return Json{{"tag", tag}, {"fields", std::move(fields)}}; }

// Visits the event's variant and picks the field list by type at compile time; the tag comes from
// e.tag(), so a test can check both which variant arrived and its contents.
inline Json describe(const graph::GraphEvent& e) {
  using E = graph::GraphEvent;
  Json fields = std::visit(
      [](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, E::TwitchFollower>) {
          return {{"user_name", v.user_name}};
        } else if constexpr (std::is_same_v<V, E::TwitchSubscribe>) {
          return {{"user_name", v.user_name}, {"tier", v.tier}, {"is_gift", v.is_gift}};
        } else if constexpr (std::is_same_v<V, E::TwitchGiftSub>) {
          return {{"gifter_name", v.gifter_name}, {"gifter_login", v.gifter_login}, {"gift_count", v.gift_count},
                  {"tier", v.tier}, {"cumulative_total", opt(v.cumulative_total)}, {"is_anonymous", v.is_anonymous}};
        } else if constexpr (std::is_same_v<V, E::TwitchCheer>) {
          return {{"user_name", v.user_name}, {"bits", v.bits}, {"message", v.message}, {"is_anonymous", v.is_anonymous}};
        } else if constexpr (std::is_same_v<V, E::TwitchRaid>) {
          return {{"raider_name", v.raider_name}, {"viewers", v.viewers}};
        } else if constexpr (std::is_same_v<V, E::TwitchChat>) {
          return {{"message_id", v.message_id},     {"user_name", v.user_name},
                  {"user_login", v.user_login},     {"user_id", v.user_id},
                  {"message", v.message},           {"message_type", v.message_type},
                  {"is_broadcaster", v.is_broadcaster}, {"is_moderator", v.is_moderator},
                  {"is_subscriber", v.is_subscriber}, {"is_vip", v.is_vip},
                  {"is_artist", v.is_artist},       {"is_command", v.is_command},
                  {"bits", v.bits},                 {"is_reply", v.is_reply}};
        } else if constexpr (std::is_same_v<V, E::TwitchBan>) {
          return {{"user_name", v.user_name},           {"user_id", v.user_id},
                  {"user_login", v.user_login},         {"moderator_name", v.moderator_name},
                  {"moderator_id", v.moderator_id},     {"moderator_login", v.moderator_login},
                  {"reason", opt(v.reason)},            {"is_permanent", v.is_permanent},
                  {"banned_at", v.banned_at},           {"ends_at", opt(v.ends_at)},
                  {"is_unban", v.is_unban}};
        } else if constexpr (std::is_same_v<V, E::TwitchStreamStatus>) {
          return {{"event_type", v.event_type},
                  {"broadcaster_user_name", v.broadcaster_user_name},
                  {"broadcaster_user_id", v.broadcaster_user_id},
                  {"broadcaster_user_login", v.broadcaster_user_login},
                  {"title", opt(v.title)},
                  {"category_name", opt(v.category_name)},
                  {"viewer_count", opt(v.viewer_count)},
                  {"started_at", opt(v.started_at)}};
        } else {
          // Variants outside this list still compile and show up as this fixed text, so a test
          // that receives one fails on comparison instead of at build time.
          return "not a Twitch variant";
        }
      },
      e.value);
  return variant_json(e.tag(), std::move(fields));
}

class TwitchCommandsTest : public ::testing::Test {
 protected:
  // Commands are registered and the empty slot placed in the registry first, so every command
  // finds the slot even before a processor is installed.
  void SetUp() override {
    register_commands(app.commands);
    app.registry.manage(slot);
  }
  void TearDown() override {
    // Empties the slot's processor while holding the slot's lock, so the processor is released
    // before the fixture's own members are torn down.
    if (auto g = slot->lock()) **g = std::nullopt;
  }

  // Must run before next_events, which dereferences receiver without checking it.
  void install_processor() { receiver.emplace(kelvane::testing::install_live_processor(app, *slot)); }
  // The next `n` events as `describe` shows them; fewer when the channel stays quiet.
  std::vector<Json> next_events(std::size_t n) {
    std::vector<Json> out;
    while (out.size() < n) {
      auto e = kelvane::testing::next_graph_event(*receiver);
      // An empty result means the channel stayed quiet, so fewer than n events come back instead
      // of the call blocking.
      if (!e) break;
      out.push_back(describe(*e));
    }
    return out;
  }
  // Keeps only the captured stdout lines that begin with the given tag.
  std::vector<std::string> lines_tagged(std::string_view tag) const {
    std::vector<std::string> out;
    for (auto& l : logs.out())
      if (l.starts_with(tag)) out.push_back(l);
    return out;
  }
  // Success becomes its read form and failure becomes "error: " plus the message, so tests compare
  // both outcomes as a single Json.
  static Json read(const CommandResult& r) { return r ? to_read_form(*r) : Json("error: " + r.error()); }

  // Declared before app, so it is constructed first and destroyed last and keeps capturing until
  // app is gone.
  kelvane::testing::LogCapture logs;
  kelvane::testing::FakeApp app;
  std::shared_ptr<graph::GraphProcessorSlot> slot = std::make_shared<graph::GraphProcessorSlot>();
  std::optional<rt::Receiver<graph::GraphEvent>> receiver;
};

}  // namespace kelvane::twitch::test
