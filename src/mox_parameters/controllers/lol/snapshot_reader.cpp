/*
 * Hands the body to the strict record reader and returns its snapshot or its error text.
 */
#include "mox_parameters/controllers/lol/snapshot_reader.h"

#include "common/strict_record.h"

namespace kelvane::lol {

Result<LoLData> read_snapshot(std::string_view body) { return rec::read_text_strict<LoLData>(body); }

}  // namespace kelvane::lol
