/*
 * Tests `batch_create_parameters` and `batch_delete_parameters`, which send one request per name
 * through an emitter and record the outcome in the shared parameter manager's state. The table
 * test builds a fresh app and manager for each case, seeds names VTube Studio already reports, and
 * can make the n-th emit fail. It then compares the result counts, stored names, log lines and
 * emitted requests. The other tests use the fixture's manager to check repeated creation, deletion
 * whatever the emits return, and how poisoned locks end a batch. The last argument is the label
 * printed in brackets before each log line.
 */
#include "mox_parameters/core/batch_operations.h"

#include "mox_fixture.h"
#include "support/log_capture.h"

namespace kelvane::mox::test {
namespace {

using BatchTest = MoxFixture;

// The explanation is empty and the default is 0. The range is not checked here, so `def("Bad", 2,
// -1)` still reaches the batch.
CustomParameter def(std::string name, double min = 0, double max = 1) { return {std::move(name), "", min, max, 0}; }

std::vector<std::string> names_of(const ParameterManagerState& s) {
  std::vector<std::string> out;
  for (const auto& [k, v] : s.custom_parameters) out.push_back(k);
  return out;
}

// With three definitions and the third emit failing, A and B stay stored, the error is returned
// and no summary is logged. With the first emit failing, nothing is stored. A name already
// reported, or repeated in the list, is skipped with a line and sends nothing.
TEST_F(BatchTest, CreateStopsAtTheFailingEmitAndKeepsWhatCameBefore) {
  struct Case {
    std::vector<CustomParameter> defs;
    std::vector<std::string> reported;  // already in VTube Studio's list
    std::size_t failing_emit;           // 0: none
    std::string expect;                 // "created/skipped" or the error
    std::vector<std::string> stored;
    std::vector<std::string> lines;
  } cases[] = {
      {{}, {}, 0, "0/0", {}, {"[Audio] Creating 0 parameters in MOX", "[Audio] Controller toggled ON - 0 parameters created, 0 skipped"}},
      {{def("A"), def("B"), def("C")}, {}, 0, "3/0", {"A", "B", "C"},
       {"[Audio] Creating 3 parameters in MOX", "[Audio] Controller toggled ON - 3 parameters created, 0 skipped"}},
      {{def("A"), def("B"), def("C")}, {}, 3, "fake emit failure", {"A", "B"}, {"[Audio] Creating 3 parameters in MOX"}},
      {{def("A"), def("B")}, {}, 1, "fake emit failure", {}, {"[Audio] Creating 2 parameters in MOX"}},
      {{def("A"), def("B")}, {"B"}, 0, "1/1", {"A"},
       {"[Audio] Creating 2 parameters in MOX", "[Audio] Parameter B already exists, skipping",
        "[Audio] Controller toggled ON - 1 parameters created, 1 skipped"}},
      {{def("A"), def("A")}, {}, 0, "1/1", {"A"},
       {"[Audio] Creating 2 parameters in MOX", "[Audio] Parameter A already exists, skipping",
        "[Audio] Controller toggled ON - 1 parameters created, 1 skipped"}},
      // Not validated here: sent as it is.
      {{def("Bad", 2, -1)}, {}, 0, "1/0", {"Bad"},
       {"[Audio] Creating 1 parameters in MOX", "[Audio] Controller toggled ON - 1 parameters created, 0 skipped"}},
  };
  for (const auto& c : cases) {
    testing::FakeApp fresh;
    auto m = make_parameter_manager_state(default_parameter_manager_config());
    {
      auto g = m->lock();
      auto s = (*g)->state.lock();
      // Seeds names as already reported by VTube Studio, so the batch finds them without emitting.
      for (const auto& n : c.reported) (*s)->active_parameters[n] = MOXParameter{n, "VTube Studio", 0, -1, 1, 0};
    }
    // `fail_emit(n)` makes the n-th emit fail; 0 in the table leaves every emit working.
    if (c.failing_emit) fresh.fail_emit(c.failing_emit);
    testing::LogCapture log;
    auto r = rt::block_on(batch_create_parameters(c.defs, m, fresh, "Audio"));
    // Success and failure are folded into one string, so a single comparison covers both kinds of
    // case.
    std::string got = r ? std::to_string(r->created) + "/" + std::to_string(r->skipped) : r.error();
    EXPECT_EQ(got, c.expect) << c.expect;
    if (r) {
      EXPECT_EQ(r->deleted, 0u);
    }
    auto g = m->lock();
    auto s = (*g)->state.lock();
    EXPECT_EQ(names_of(**s), c.stored) << c.expect;
    // Neither a finished nor a failed batch sets `last_sync`.
    EXPECT_EQ((*s)->last_sync, std::nullopt);
    EXPECT_EQ(log.out(), c.lines) << c.expect;
    // One create request per stored definition, carrying its five fields.
    ASSERT_EQ(fresh.emitted().size(), c.stored.size()) << c.expect;
    // A failed emit does not appear among the emitted events, so their count equals the number of
    // stored names and they pair up by position.
    for (std::size_t i = 0; i < c.stored.size(); ++i)
      EXPECT_EQ(fresh.emitted()[i].payload["data"]["parameter_name"], c.stored[i]);
  }
}

TEST_F(BatchTest, CreateTwiceSkipsEverythingAndAFailedEmitFreesTheName) {
  std::vector<CustomParameter> defs{def("KLVN_A"), def("KLVN_B")};
  ASSERT_TRUE(rt::block_on(batch_create_parameters(defs, manager, app, "Time")));
  app.clear_emitted();
  testing::LogCapture log;
  auto again = rt::block_on(batch_create_parameters(defs, manager, app, "Time"));
  ASSERT_TRUE(again);
  // The fields are created, skipped and deleted: the second run finds both names and skips them.
  EXPECT_EQ(*again, (BatchResult{0, 2, 0}));
  EXPECT_TRUE(app.emitted().empty());
  // Four lines: the header, one skip per name, and the summary.
  EXPECT_EQ(log.out().size(), 4u);

  // Fails the very next emit, whatever number of attempts came before.
  app.fail_emit(app.emit_attempts() + 1);
  ASSERT_FALSE(rt::block_on(batch_create_parameters({def("KLVNC")}, manager, app, "Time")));
  // The failed batch reserved nothing, so a single creation of the same name succeeds.
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition("KLVNC")}}), "null");
}

TEST_F(BatchTest, DeleteEmitsPerNameAndRemovesEvenWhenEmitsFail) {
  ASSERT_TRUE(rt::block_on(batch_create_parameters({def("A"), def("B")}, manager, app, "LoL")));
  app.clear_emitted();
  {
    testing::LogCapture log;
    // "Never" was not stored, yet it still gets a delete request; only the stored name counts as
    // deleted.
    auto r = rt::block_on(batch_delete_parameters({"A", "Never"}, manager, app, "LoL"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (BatchResult{0, 0, 1}));
    EXPECT_EQ(log.out(), std::vector<std::string>{"[LoL] Controller toggled OFF - 1 parameters deleted"});
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(requests()[1], Json::parse(R"({"type":"delete_custom_parameter","data":{"parameter_name":"Never"}})"));
  }
  // With every emit failing, deletion still removes the name from state and counts it.
  app.fail_all_emits();
  auto r = rt::block_on(batch_delete_parameters({"B"}, manager, app, "LoL"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->deleted, 1u);
  EXPECT_TRUE(state_copy().custom_parameters.empty());

  testing::LogCapture log;
  // An empty list still logs the summary, with zero.
  ASSERT_TRUE(rt::block_on(batch_delete_parameters({}, manager, app, "LoL")));
  EXPECT_EQ(log.out(), std::vector<std::string>{"[LoL] Controller toggled OFF - 0 parameters deleted"});
}

TEST_F(BatchTest, PoisonedLocksStopTheBatch) {
  const std::string poisoned = "poisoned lock: another task failed inside";
  poison_state();
  // The state lock hides the name, so the request goes out before the store fails.
  testing::LogCapture log;
  // Creation emits the request for A, then fails to store it, so B is never tried and no summary
  // is logged.
  auto created = rt::block_on(batch_create_parameters({def("A"), def("B")}, manager, app, "Gamepad"));
  EXPECT_EQ(created.error(), poisoned);
  EXPECT_EQ(requests().size(), 1u);
  // Deletion also emits before it reaches the poisoned state, sending one request for A before it
  // stops.
  auto deleted = rt::block_on(batch_delete_parameters({"A", "B"}, manager, app, "Gamepad"));
  EXPECT_EQ(deleted.error(), poisoned);
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(log.out(), std::vector<std::string>{"[Gamepad] Creating 2 parameters in MOX"});

  manager->poison_for_test();
  app.clear_emitted();
  // With the manager's own lock also poisoned, creation fails before sending anything; this is why
  // only one request is counted below.
  EXPECT_EQ(rt::block_on(batch_create_parameters({def("C")}, manager, app, "Gamepad")).error(), poisoned);
  EXPECT_EQ(rt::block_on(batch_delete_parameters({"C"}, manager, app, "Gamepad")).error(), poisoned);
  EXPECT_EQ(requests().size(), 1u);  // the delete's request precedes its lock
}

}  // namespace
}  // namespace kelvane::mox::test
