// Mutes, unmutes or toggles an OBS input. The toggle reads the state and sets its inverse: two
// requests, so a change made in between by someone else is overwritten.
#include "obs/actions/obs_action.h"

namespace kelvane::obs::actions {
namespace {

constexpr std::string_view kAudioControlTag = "[ObsAudioControlActionNode]";

// Used both for the log line after a Mute/Unmute and for the before/after states of a toggle.
const char* mute_word(bool muted) { return muted ? "muted" : "unmuted"; }

class ObsAudioControlActionNode : public ObsActionNode {
 public:
  rt::Task<Result<NodeExecutionResult>> execute(const NodeExecutionContext& ctx) override {
    const auto input = data_text(ctx.node, "inputName");
    // A missing action defaults to "Mute", but a missing input name is refused below.
    const auto action = data_text(ctx.node, "action", "Mute");
    // Refused before the client snapshot, so no OBS request is made without an input.
    if (input.empty()) {
      log::out("{} Error: No input name provided for audio control", kAudioControlTag);
      co_return fail("No input specified");
    }
    log::out("{} Executing audio control: {} -> {}", kAudioControlTag, log::escape(input), log::escape(action));

    auto client = co_await obs::snapshot_obs_client();
    if (!client) co_return obs_action_failed(kAudioControlTag, "OBS client not connected");
    // Exact, case-sensitive match: "mute" falls through to the unknown-action branch.
    if (action == "Mute" || action == "Unmute") {
      const bool mute = action == "Mute";
      auto r = co_await client->set_input_mute(input, mute);
      if (!r)
        co_return obs_action_failed(kAudioControlTag, fmt::format("Failed to {} input '{}': {}", mute ? "mute" : "unmute", input,
                                                      r.error().display()));
      log::out("{} Successfully {} input: {}", kAudioControlTag, mute_word(mute), log::escape(input));
    } else if (action == "Toggle") {
      // A failed read stops the toggle before any set request is sent.
      auto now = co_await client->get_input_mute(input);
      if (!now)
        co_return obs_action_failed(kAudioControlTag,
                                    fmt::format("Failed to get current mute state for '{}': {}", input, now.error().display()));
      // The new state is the inverse of the value just read, so the log shows the state it flips
      // from and to.
      auto r = co_await client->set_input_mute(input, !*now);
      if (!r) co_return obs_action_failed(kAudioControlTag, fmt::format("Failed to toggle input '{}': {}", input, r.error().display()));
      log::out("{} Successfully toggled input: {} ({} -> {})", kAudioControlTag, log::escape(input), mute_word(*now),
               mute_word(!*now));
    } else {
      // Reached only after a client is found. With OBS disconnected, an unknown action reports
      // "not connected" instead.
      co_return obs_action_failed(kAudioControlTag, fmt::format("Unknown audio action: {}", action));
    }
    log::out("  Audio control action completed successfully");
    // The success line is logged before the trigger emission, so a failed emission still follows a
    // success log.
    co_return obs_action_done(ctx);
  }
};

}  // namespace

std::shared_ptr<NodeExecutor> make_obs_audio_control_action() { return std::make_shared<ObsAudioControlActionNode>(); }

}  // namespace kelvane::obs::actions
