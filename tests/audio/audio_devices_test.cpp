#include "audio_fixture.h"
#include "mox_parameters/controllers/audio/audio_parameters.h"

namespace kelvane::audio::test {
namespace {

using platform::audio::FakeAudio;
using platform::audio::FakeDevice;
using platform::audio::FakeDevices;

struct ListCase {
  const char* what;
  FakeDevices devices;
  std::vector<AudioDevice> listed;
};

FakeDevice named(std::string name) { return FakeDevice{std::move(name)}; }
FakeDevice unreadable() { return FakeDevice{std::nullopt}; }

TEST(AudioDevices, CaptureDevicesComeFirstInTheirOrderAndUnreadableOnesAreLeftOut) {
  const std::vector<ListCase> cases = {
      {"two capture and one playback",
       {{named("mic"), named("usb")}, {named("speakers")}, std::nullopt, std::nullopt, 1, 0},
       {{"mic", false, true}, {"usb", true, true}, {"speakers", true, false}}},
      {"no default capture device",
       {{named("mic"), named("usb")}, {named("speakers")}, std::nullopt, std::nullopt, std::nullopt, 0},
       {{"mic", false, true}, {"usb", false, true}, {"speakers", true, false}}},
      {"the capture side cannot be listed",
       {{named("mic")}, {named("speakers")}, "no capture here", std::nullopt, 0, 0},
       {{"speakers", true, false}}},
      {"the playback side cannot be listed",
       {{named("mic")}, {named("speakers")}, std::nullopt, "no playback here", 0, 0},
       {{"mic", true, true}}},
      {"a name that cannot be read, also the default's",
       {{unreadable(), named("mic")}, {named("speakers"), named("speakers")}, std::nullopt, std::nullopt, 0, 1},
       {{"mic", false, true}, {"speakers", true, false}, {"speakers", true, false}}},
      {"no devices at all", {}, {}},
  };
  for (const auto& c : cases) {
    auto fake = FakeAudio::create(c.devices);
    EXPECT_EQ(list_audio_devices(*fake->opener()()), c.listed) << c.what;
  }
}

using AudioDeviceCommand = AudioFixture;

TEST_F(AudioDeviceCommand, AnswersTheListAnewOnEveryCall) {
  auto fake = FakeAudio::create({{named("mic")}, {named("speakers")}, std::nullopt, std::nullopt, 0, std::nullopt});
  use(fake);
  const auto listed = Json::parse(R"([{"name":"mic","is_default":true,"is_input":true},
    {"name":"speakers","is_default":false,"is_input":false}])");
  EXPECT_EQ(ok("get_audio_devices"), listed);
  EXPECT_EQ(ok("get_audio_devices"), listed);
  EXPECT_EQ(fake->opened_facilities(), 2u);
}

}  // namespace
}  // namespace kelvane::audio::test
