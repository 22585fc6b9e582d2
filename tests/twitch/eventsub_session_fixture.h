#pragma once
// Shared pieces of the EventSub session tests: frames with a chosen message id, and a manager on a
// fake application with short waits.
#include <memory>
#include <string>

#include "common/json.h"
#include "support/fake_app.h"
#include "twitch/eventsub/manager.h"
#include "twitch/eventsub_fixtures.h"

namespace kelvane::twitch::fixtures {

// A notification frame whose message id is `message_id`.
inline std::string notification_with_id(const std::string& type, const std::string& event,
                                        const std::string& message_id) {
  auto frame = Json::parse(notification(type, "1", event));
  frame["metadata"]["message_id"] = message_id;
  return frame.dump();
}

inline EventSubTiming short_waits() {
  using namespace std::chrono_literals;
  EventSubTiming t;
  t.connect = 3s;
  t.request = 3s;
  t.welcome = 3s;
  t.keepalive_grace = 100ms;
  t.pause_after_session = 10ms;
  t.backoff_unit = 10ms;
  t.old_connection = 300ms;
  return t;
}

// The application lives to the end of the process: a session task may still emit while the test ends.
inline std::shared_ptr<testing::FakeApp> lasting_app() {
  auto app = std::make_shared<testing::FakeApp>();
  testing::keep_until_exit(app);
  return app;
}

}  // namespace kelvane::twitch::fixtures
