/*
 * Drives the parameter-definition commands through the fixture's `call`, which answers "null" on
 * success, the dumped JSON value, or "error: " followed by the message. Each test then inspects
 * the manager state and the emitted relay requests. Creation sends its request before storing,
 * refuses names already defined or reported, and stores nothing when the emit fails.
 * `reject_custom_parameter` drops a refused definition and blocks injections into that name until
 * it is created again or the manager is reinitialized. Custom emitters re-enter creation or
 * refusal while a request is in flight, to check what the shared state holds at that moment.
 */
#include <functional>

#include "mox_fixture.h"
#include "mox_parameters/core/relay_requests.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"

namespace kelvane::mox::test {
namespace {

using DefinitionCommands = MoxFixture;

TEST_F(DefinitionCommands, CreateEmitsOnceStoresAndRefusesKnownNames) {
  // A fixed clock lets the final check compare `last_sync` with the exact time that creation
  // stamps.
  testing::FakeClockScope clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123)));
  // FaceAngleX becomes a reported name, so creating it counts as a duplicate even though it is not
  // custom.
  ASSERT_EQ(call("update_parameter_list_from_mox", {{"parameters", Json::array({reported("FaceAngleX")})}}), "null");
  app.clear_emitted();
  // Cleared so that the final check sees only the stamp left by the creations below.
  with_state([](ParameterManagerState& s) { s.last_sync.reset(); });

  struct Case {
    Json parameter;
    std::string expect;
    bool emits;
  } cases[] = {
      {definition("KLVNA", -1, 1, 0.5, "first"), "null", true},
      {definition("KLVNA"), "error: Parameter 'KLVNA' already exists", false},
      {definition("FaceAngleX"), "error: Parameter 'FaceAngleX' already exists", false},
      {definition("faceanglex"), "null", true},
      {definition("KLVNB", 1, 0, 0), "error: Invalid parameter range: min (1) must be less than max (0)", false},
  };
  // Each case must add exactly one request when it succeeds and none when it is refused.
  // "faceanglex" passes because names compare with case, and min 1 over max 0 is refused before
  // anything is sent.
  for (const auto& c : cases) {
    auto before = requests().size();
    EXPECT_EQ(call("create_custom_parameter", {{"parameter", c.parameter}}), c.expect) << c.parameter.dump();
    ASSERT_EQ(requests().size(), before + (c.emits ? 1 : 0)) << c.parameter.dump();
    if (c.emits) {
      EXPECT_EQ(requests().back(), create_request(c.parameter));
    }
  }
  auto s = state_copy();
  // The two stored names are KLVNA and faceanglex; the reported FaceAngleX is not kept among the
  // custom definitions.
  EXPECT_EQ(s.custom_parameters.size(), 2u);
  EXPECT_EQ(s.custom_parameters.at("KLVNA"), (CustomParameter{"KLVNA", "first", -1, 1, 0.5}));
  EXPECT_EQ(s.last_sync, clock.clock->system_now());
}

TEST_F(DefinitionCommands, FailedEmitStoresNothingAndFreesTheName) {
  // The given message becomes the command's error text.
  app.fail_emit(1, "emit refused");
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition("KLVNA")}}), "error: emit refused");
  EXPECT_TRUE(state_copy().custom_parameters.empty());
  EXPECT_EQ(state_copy().last_sync, std::nullopt);
  // The failed attempt reserved nothing, so the same name creates now; only this successful
  // request is counted.
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition("KLVNA")}}), "null");
  EXPECT_EQ(requests().size(), 1u);
}

// An emitter that starts a second creation of the same name while the first one's request is on its way.
struct ReentrantEmitter : Emitter {
  SharedParameterManager manager;
  int sent = 0;
  // Holds the nested creation's result, and doubles as a guard so that the nested creation's own
  // emit does not start another.
  std::optional<Result<void>> nested;
  Result<void> emit_json(std::string_view, const OJson&) override {
    ++sent;
    // Runs while the outer creation is still waiting on this emit.
    if (!nested) nested = simple_create_custom_parameter(*this, manager, {"KLVNA", "", 0, 1, 0});
    return {};
  }
};

TEST_F(DefinitionCommands, OverlappingCreationsOfOneNameSendOneRequest) {
  ReentrantEmitter emitter;
  emitter.manager = manager;
  // The outer creation already holds the name before it emits, so the nested one is refused and
  // sends nothing, leaving one request.
  ASSERT_TRUE(simple_create_custom_parameter(emitter, manager, {"KLVNA", "", 0, 1, 0}));
  ASSERT_TRUE(emitter.nested.has_value());
  EXPECT_EQ(emitter.nested->error(), "Parameter 'KLVNA' already exists");
  EXPECT_EQ(emitter.sent, 1);
  EXPECT_TRUE(state_copy().custom_parameters.contains("KLVNA"));
}

TEST_F(DefinitionCommands, CreateMultipleReportsEachFailureByItsNumber) {
  struct Case {
    Json parameters;
    std::string expect;
    std::size_t requests;
  } cases[] = {
      {Json::array(), "[]", 0},
      {Json::array({definition("Name1"), definition("Name1")}), R"(["Parameter 1: Parameter 'Name1' already exists"])", 1},
      {Json::array({definition(""), definition("Name2", 1, 0), definition("Name1")}),
       R"(["Parameter 0: Parameter name cannot be empty",)"
       R"x("Parameter 1: Invalid parameter range: min (1) must be less than max (0)",)x"
       R"("Parameter 2: Parameter 'Name1' already exists"])",
       1},
  };
  for (const auto& c : cases) {
    // The reply lists only the failures, each with its zero-based index. Requests are counted
    // across cases: the second Name1 fails at index 1, and the third case adds none because Name1
    // already exists, so the total stays at 1.
    EXPECT_EQ(call("create_multiple_custom_parameters", {{"parameters", c.parameters}}), c.expect);
    EXPECT_EQ(requests().size(), c.requests);
  }
  // An unreadable element refuses the whole call before anything is created.
  EXPECT_EQ(call("create_multiple_custom_parameters", {{"parameters", Json::array({definition("Name3"), 1})}}),
            "error: invalid args `parameters` for command `create_multiple_custom_parameters`: invalid type: integer "
            "`1`, expected struct CustomParameter");
  // The call was refused while reading its arguments, before Name3 was created.
  EXPECT_FALSE(state_copy().custom_parameters.contains("Name3"));
  // Only Name4's emit fails; Name5 is still created, and the reply names index 0.
  app.fail_emit(app.emit_attempts() + 1, "emit refused");
  EXPECT_EQ(call("create_multiple_custom_parameters", {{"parameters", Json::array({definition("Name4"), definition("Name5")})}}),
            R"(["Parameter 0: emit refused"])");
  EXPECT_FALSE(state_copy().custom_parameters.contains("Name4"));
  EXPECT_TRUE(state_copy().custom_parameters.contains("Name5"));
}

TEST_F(DefinitionCommands, DeleteExistsAndList) {
  ASSERT_EQ(call("update_parameter_list_from_mox", {{"parameters", Json::array({reported("Reported")})}}), "null");
  ASSERT_EQ(call("create_custom_parameter", {{"parameter", definition("Mine", 0, 1, 0, "x")}}), "null");
  app.clear_emitted();

  // Lists only custom definitions, not the reported name, each in the form it was given.
  EXPECT_EQ(call("get_custom_parameters"),
            Json::array({definition("Mine", 0, 1, 0, "x")}).dump());
  struct Case {
    std::string command;
    std::string name;
    std::string expect;
  } cases[] = {
      {"parameter_exists", "Reported", "true"},
      {"parameter_exists", "Mine", "true"},
      {"parameter_exists", "mine", "false"},
      {"delete_custom_parameter", "Reported", "error: Parameter 'Reported' not found"},
      {"delete_custom_parameter", "Nothing", "error: Parameter 'Nothing' not found"},
  };
  // `parameter_exists` matches reported and custom names, with case. Delete knows only custom
  // definitions, so a reported name is "not found".
  for (const auto& c : cases) EXPECT_EQ(call(c.command, {{"parameterName", c.name}}), c.expect) << c.name;
  EXPECT_TRUE(app.emitted().empty());

  app.fail_emit(app.emit_attempts() + 1, "emit refused");
  // A failed delete emit keeps the definition in state.
  EXPECT_EQ(call("delete_custom_parameter", {{"parameterName", "Mine"}}), "error: emit refused");
  EXPECT_TRUE(state_copy().custom_parameters.contains("Mine"));

  with_state([](ParameterManagerState& s) { s.last_sync.reset(); });
  // A successful delete emits its request and stamps `last_sync`.
  EXPECT_EQ(call("delete_custom_parameter", {{"parameterName", "Mine"}}), "null");
  EXPECT_EQ(requests().back(), delete_parameter_request("Mine"));
  EXPECT_TRUE(state_copy().last_sync.has_value());
  EXPECT_EQ(call("parameter_exists", {{"parameterName", "Mine"}}), "false");
  EXPECT_EQ(call("get_custom_parameters"), "[]");
  // Deleted names can be created again.
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition("Mine")}}), "null");
  EXPECT_EQ(call("parameter_exists", {}),
            "error: invalid args `parameterName` for command `parameter_exists`: command parameter_exists missing "
            "required key parameterName");
}

// VTube Studio's error answer to a relayed creation, reported by the page, takes the definition back.
TEST_F(DefinitionCommands, RefusedCreationIsForgottenSoARetryGoesOut) {
  ASSERT_EQ(call("create_custom_parameter", {{"parameter", definition("KLVNAcc", 0, 1, 0, "first")}}), "null");
  ASSERT_EQ(call("create_custom_parameter", {{"parameter", definition("Kept")}}), "null");
  with_state([](ParameterManagerState& s) { s.last_sync.reset(); });
  testing::LogCapture log;
  // The message carries a newline, which the log line prints as an escaped `\n`.
  Json refusal{{"parameterName", "KLVNAcc"}, {"errorId", 352}, {"message", "Taken by\nanother plugin."}};
  EXPECT_EQ(call("reject_custom_parameter", refusal), "null");
  EXPECT_EQ(log.out(),
            std::vector<std::string>{"[MOX] VTube Studio refused parameter KLVNAcc (error 352): Taken by\\nanother plugin."});
  auto s = state_copy();
  EXPECT_FALSE(s.custom_parameters.contains("KLVNAcc"));
  EXPECT_TRUE(s.custom_parameters.contains("Kept"));
  // Removing the refused definition stamps `last_sync`, and the other definition stays.
  EXPECT_TRUE(s.last_sync.has_value());

  app.clear_emitted();
  // The name is free again, so the retry sends a new create request with the new range.
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition("KLVNAcc", 0, 2, 1)}}), "null");
  EXPECT_EQ(requests(), std::vector<Json>{create_request(definition("KLVNAcc", 0, 2, 1))});

  // A name the back end does not hold changes nothing; nothing is sent to VTube Studio either way.
  with_state([](ParameterManagerState& s) { s.last_sync.reset(); });
  app.clear_emitted();
  EXPECT_EQ(call("reject_custom_parameter", {{"parameterName", "Unknown"}, {"errorId", 350}, {"message", ""}}), "null");
  EXPECT_EQ(state_copy().custom_parameters.size(), 2u);
  EXPECT_EQ(state_copy().last_sync, std::nullopt);
  EXPECT_TRUE(app.emitted().empty());
  // `errorId` is required even when the refusal would change nothing.
  EXPECT_EQ(call("reject_custom_parameter", {{"parameterName", "Kept"}, {"message", ""}}),
            "error: invalid args `errorId` for command `reject_custom_parameter`: command reject_custom_parameter "
            "missing required key errorId");
  poison_state();
  EXPECT_EQ(call("reject_custom_parameter", refusal), "error: poisoned lock: another task failed inside");
}

TEST_F(DefinitionCommands, InjectionsIntoARefusedParameterAreRefusedUntilItIsCreatedAgain) {
  ASSERT_EQ(call("create_custom_parameter", {{"parameter", definition("KLVNMore")}}), "null");
  ASSERT_EQ(call("reject_custom_parameter", {{"parameterName", "KLVNMore"}, {"errorId", 355}, {"message", "limit"}}),
            "null");
  // FaceGone was never created here, yet the refusal still blocks later injections into it.
  ASSERT_EQ(call("reject_custom_parameter", {{"parameterName", "FaceGone"}, {"errorId", 453}, {"message", "gone"}}),
            "null");
  const auto value = [](const char* id) { return Json{{"id", id}, {"value", 0.5}}; };
  struct Case {
    std::string command;
    Json args;
  } injections[] = {
      {"inject_parameter_values",
       {{"parameters", Json::array({value("FaceAngleX"), value("FaceGone")})}, {"faceFound", true}}},
      {"create_parameter_batch",
       {{"parameterUpdates", Json::array({Json::array({"KLVNMore", 1})})}, {"faceFound", true}}},
  };
  app.clear_emitted();
  // One blocked name refuses the whole call, so nothing is sent, not even FaceAngleX.
  EXPECT_EQ(call(injections[0].command, injections[0].args), "error: Parameter 'FaceGone' is not in VTube Studio");
  EXPECT_EQ(call(injections[1].command, injections[1].args), "error: Parameter 'KLVNMore' is not in VTube Studio");
  // A group may include a refused name; only injecting into it is refused.
  ASSERT_EQ(call("create_parameter_group", {{"name", "G"}, {"parameterNames", {"KLVNMore"}}}), "null");
  EXPECT_EQ(call("inject_parameter_group", {{"groupName", "G"}, {"values", {{"KLVNMore", 1}}}, {"faceFound", true}}),
            "error: Parameter 'KLVNMore' is not in VTube Studio");
  EXPECT_TRUE(app.emitted().empty());

  // Created again, the name is sent again; a new session forgets every refusal.
  ASSERT_EQ(call("create_custom_parameter", {{"parameter", definition("KLVNMore")}}), "null");
  // After re-creation, the batch naming KLVNMore goes out.
  EXPECT_EQ(call(injections[1].command, injections[1].args), "null");
  // Reinitializing forgets FaceGone's refusal, so the first injection now passes.
  ASSERT_EQ(call("initialize_parameter_manager"), "null");
  EXPECT_EQ(call(injections[0].command, injections[0].args), "null");
  // Three requests: the re-creation, the batch and the injection.
  EXPECT_EQ(requests().size(), 3u);
}

// An emitter whose request VTube Studio refuses before the create operation gets to store it.
struct OvertakenEmitter : Emitter {
  std::function<void()> refuse;
  Result<void> emit_json(std::string_view, const OJson&) override {
    // Runs before the emit returns, so the refusal arrives before the create operation stores the
    // definition.
    refuse();
    return {};
  }
};

TEST_F(DefinitionCommands, RefusalThatOvertakesTheStoreKeepsNothing) {
  OvertakenEmitter emitter;
  emitter.refuse = [&] {
    EXPECT_EQ(call("reject_custom_parameter", {{"parameterName", "KLVNFast"}, {"errorId", 356}, {"message", "limit"}}),
              "null");
  };
  testing::LogCapture log;
  // Creation still reports success, but the refusal that arrived during its emit leaves nothing
  // stored.
  ASSERT_TRUE(simple_create_custom_parameter(emitter, manager, {"KLVNFast", "", 0, 1, 0}));
  EXPECT_FALSE(state_copy().custom_parameters.contains("KLVNFast"));
  // The name was never kept, so a later creation stores it normally.
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition("KLVNFast")}}), "null");
  EXPECT_TRUE(state_copy().custom_parameters.contains("KLVNFast"));
}

TEST_F(DefinitionCommands, NoLimitOnTheNumberOfParameters) {
  Json list = Json::array();
  for (int i = 0; i < 101; ++i) list.push_back(definition("Param" + std::to_string(i)));
  // All 101 definitions are accepted, and the empty list means that none failed.
  EXPECT_EQ(call("create_multiple_custom_parameters", {{"parameters", list}}), "[]");
  EXPECT_EQ(state_copy().custom_parameters.size(), 101u);
}

TEST_F(DefinitionCommands, PoisonedLocksRefuseEveryCommandButValidate) {
  const std::string poisoned = "error: poisoned lock: another task failed inside";
  ASSERT_EQ(call("create_custom_parameter", {{"parameter", definition("Mine")}}), "null");
  app.clear_emitted();
  // Only the state lock is poisoned here; the manager's own lock still works.
  poison_state();
  // The state lock hides the name, so the create request goes out before the store fails.
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition("Other")}}), poisoned);
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(call("delete_custom_parameter", {{"parameterName", "Mine"}}), poisoned);
  EXPECT_EQ(call("parameter_exists", {{"parameterName", "Mine"}}), poisoned);
  EXPECT_EQ(call("get_custom_parameters"), poisoned);
  // Validation needs neither lock, so it still answers.
  EXPECT_EQ(call("validate_custom_parameter_cmd", {{"parameter", definition("Mine")}}), "true");

  // With the manager lock poisoned too, creation fails before any request is sent.
  manager->poison_for_test();
  app.clear_emitted();
  EXPECT_EQ(call("create_custom_parameter", {{"parameter", definition("Third")}}), poisoned);
  // The multiple-create command reports the lock failure per element instead of as a call error.
  EXPECT_EQ(call("create_multiple_custom_parameters", {{"parameters", Json::array({definition("Third")})}}),
            R"(["Parameter 0: poisoned lock: another task failed inside"])");
  EXPECT_TRUE(app.emitted().empty());
}

}  // namespace
}  // namespace kelvane::mox::test
