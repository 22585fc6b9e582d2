#pragma once
// Reads one answer body of the live-client data API into a whole snapshot, or one error text. Strict:
// trailing text, nesting deeper than the JSON limit, numbers that overflow a double and a record key
// given twice in one object are refused.
#include <string_view>

#include "common/result.h"
#include "mox_parameters/controllers/lol/lol_records.h"

namespace kelvane::lol {

Result<LoLData> read_snapshot(std::string_view body);

}  // namespace kelvane::lol
