// The six League commands as the page invokes them. The manager dials the address start-up registered,
// here a fake game client before its match; the application outlives the tasks these tests start.
#include <gtest/gtest.h>

#include "lol_fixture.h"
#include "mox_parameters/controllers/lol/lol_commands.h"
#include "mox_parameters/controllers/lol/lol_manager.h"
#include "mox_parameters/controllers/lol/lol_parameters.h"
#include "mox_parameters/mox_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace kelvane::lol::test {
namespace {

using kelvane::testing::eventually;

// Reads the slot and yields the manager it holds, or a null pointer when it holds none, so tests
// can compare which manager a start left in place.
rt::Task<std::shared_ptr<LoLManager>> held_manager(LoLManagerSlot& slot) {
  auto held = co_await slot.read();
  co_return held->value_or(nullptr);
}

// Each test gets a fresh app, parameter state, empty slot and fake game client.
class LoLCommands : public ::testing::Test {
 protected:
  // Registers the commands and their shared state before any test calls them. The fake answers
  // 404, so polls fail and report disconnected. The registered address makes a start dial the
  // fake, and keep_until_exit holds the app and fake alive for polling tasks that end after the
  // fixture.
  LoLCommands() {
    register_commands(app->commands);
    app->registry.manage<mox::test::ManagerLock>(manager);
    app->registry.manage(slot);
    game->reply_with({.status = 404, .body = "nothing"});
    app->registry.manage(std::make_shared<LiveClientAddress>(address_of(*game)));
    kelvane::testing::keep_until_exit(app);
    kelvane::testing::keep_until_exit(game);
  }
  // Turns both outcomes into one comparable string: a command with no result dumps as "null", a
  // boolean as "true" or "false", and a failure as "error: " followed by its text.
  std::string call(const std::string& name) {
    auto r = app->invoke(name);
    return r ? to_read_form(*r).dump() : "error: " + r.error();
  }
  // Payloads of every parameter request emitted since the last clear_emitted, in emission order.
  std::vector<Json> requests() {
    std::vector<Json> out;
    for (const auto& e : app->emitted("mox_parameter_request")) out.push_back(e.payload);
    return out;
  }

  std::shared_ptr<kelvane::testing::FakeApp> app = std::make_shared<kelvane::testing::FakeApp>();
  mox::SharedParameterManager manager = mox::make_parameter_manager_state(mox::default_parameter_manager_config());
  std::shared_ptr<LoLManagerSlot> slot = std::make_shared<LoLManagerSlot>();
  std::shared_ptr<kelvane::testing::FakeLiveClient> game = std::make_shared<kelvane::testing::FakeLiveClient>();
};

// Stop with nothing running and a second start are both no-ops; only stop followed by start makes
// a new manager.
TEST_F(LoLCommands, StatusFollowsStartsAndStopsWithOneTaskPerRun) {
  EXPECT_EQ(call("get_lol_status"), "false");
  EXPECT_EQ(call("stop_lol_monitoring"), "null");  // nothing to stop
  EXPECT_EQ(call("get_lol_status"), "false");

  EXPECT_EQ(call("start_lol_monitoring"), "null");
  EXPECT_EQ(call("get_lol_status"), "true");
  auto first = rt::block_on(held_manager(*slot));
  EXPECT_EQ(call("start_lol_monitoring"), "null");  // keeps the running manager
  EXPECT_EQ(call("get_lol_status"), "true");
  EXPECT_EQ(rt::block_on(held_manager(*slot)), first);
  // Task start is asynchronous, so the count is polled until one task remains.
  EXPECT_TRUE(eventually([] { return live_polling_tasks() == 1; }));

  EXPECT_EQ(call("stop_lol_monitoring"), "null");
  EXPECT_EQ(call("stop_lol_monitoring"), "null");
  EXPECT_EQ(call("get_lol_status"), "false");
  EXPECT_EQ(call("start_lol_monitoring"), "null");  // a new manager with its own flag
  EXPECT_EQ(call("get_lol_status"), "true");
  EXPECT_NE(rt::block_on(held_manager(*slot)), first);
  // The replaced manager stays stopped even though a newer one runs.
  EXPECT_FALSE(rt::block_on(first->is_running()));
  EXPECT_TRUE(eventually([&] { return !app->emitted("lol-status").empty(); }));
  // The fake answers 404, so the first status reports disconnected.
  EXPECT_EQ(app->emitted("lol-status")[0].payload["connected"], false);
  EXPECT_GE(game->requests(), 1u);  // the registered address, not 2999
  // Stops the last manager so its task can end.
  EXPECT_EQ(call("stop_lol_monitoring"), "null");
}

TEST_F(LoLCommands, ParameterGroupIsCreatedOnceAndDeletedByName) {
  // Definitions in read form, the same shape get_lol_parameters returns.
  Json definitions = to_read_form(rec::write(lol_parameter_definitions()));
  EXPECT_EQ(Json::parse(call("get_lol_parameters")), definitions);
  ASSERT_EQ(definitions.size(), 13u);

  kelvane::testing::LogCapture log;
  // A delete does not depend on an earlier create: each definition still gets a deletion request,
  // the last naming the R level.
  EXPECT_EQ(call("delete_lol_parameters"), "null");  // without a create: all 13 deletions all the same
  auto deletes = requests();
  ASSERT_EQ(deletes.size(), 13u);
  EXPECT_EQ(deletes[12], (Json{{"type", "delete_custom_parameter"}, {"data", {{"parameter_name", "KLVN_LOL_R_Level"}}}}));

  // Clearing emissions lets the create's requests be counted on their own.
  app->clear_emitted();
  EXPECT_EQ(call("create_lol_parameters"), "null");
  auto creates = requests();
  ASSERT_EQ(creates.size(), 13u);
  for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(creates[i], mox::test::create_request(definitions[i]));
  // A repeated create emits nothing new: the count stays 13 and the log reports every parameter
  // skipped.
  EXPECT_EQ(call("create_lol_parameters"), "null");
  EXPECT_EQ(requests().size(), 13u);
  EXPECT_EQ(log.out().back(), "[LoL] Controller toggled ON - 0 parameters created, 13 skipped");

  // Makes the next emit attempt fail, which is the first deletion; the command still returns null
  // and the log still counts 13.
  app->fail_emit(app->emit_attempts() + 1);
  EXPECT_EQ(call("delete_lol_parameters"), "null");  // a failed deletion emit is passed over
  EXPECT_EQ(log.out().back(), "[LoL] Controller toggled OFF - 13 parameters deleted");
}

}  // namespace
}  // namespace kelvane::lol::test
