#include <gmock/gmock.h>

#include "graph/slots.h"
#include "obs_fixture.h"

namespace kelvane::obs {
namespace {

using kelvane::testing::eventually;
using kelvane::testing::FakeObsServer;

TEST_F(ObsTest, ListenerLooksUpTheGraphProcessorSlot) {
  auto slot = std::make_shared<graph::GraphProcessorSlot>();
  app.registry.manage(slot);
  FakeObsServer obs;
  ASSERT_TRUE(app.invoke("connect_obs_websocket", connect_args(obs.port())));
  obs.push_event("CurrentProgramSceneChanged", {{"sceneName", "Main"}});
  ASSERT_TRUE(eventually([&] { return logs.contains("[OBS] GraphProcessor not available, skipping event trigger"); }));
  slot->poison_for_test();
  obs.push_event("CurrentProgramSceneChanged", {{"sceneName", "Other"}});
  ASSERT_TRUE(eventually([&] {
    return logs.contains("[OBS] Failed to access GraphProcessor state: poisoned lock: another task failed inside");
  }));
  EXPECT_EQ(app.emitted("obs-event").size(), 2u);
}

}  // namespace
}  // namespace kelvane::obs
