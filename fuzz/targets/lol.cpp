// The League live client's door: one answer body of its data API read strictly into a snapshot, then the
// parameters the controller sends on from it, every one finite.
#include <cmath>
#include <string>

#include "../driver.h"
#include "mox_parameters/controllers/lol/lol_parameters.h"
#include "mox_parameters/controllers/lol/snapshot_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto snapshot = lol::read_snapshot(text);
  if (!snapshot) {
    fuzz::note(snapshot.error().substr(0, 40));
    return 0;
  }
  fuzz::note("snapshot");
  (void)lol::find_active_player_entry(*snapshot);
  for (const auto& v : lol::lol_parameter_values(*snapshot)) {
    FUZZ_EXPECT(std::isfinite(v.value), "a League parameter value is not finite");
    if (v.weight) FUZZ_EXPECT(std::isfinite(*v.weight), "a League parameter weight is not finite");
  }
  try {
    (void)rec::write(*snapshot).dump();
  } catch (const std::exception& e) {
    fuzz::fault(std::string("a snapshot that was read cannot be written: ") + e.what());
  }
  return 0;
}
