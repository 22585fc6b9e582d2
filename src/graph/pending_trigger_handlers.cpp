// The trigger variants whose node kinds are not written yet: the event is taken and nothing fires.
// Each is replaced by its real handler as its trigger kinds land.
#include "graph/trigger_handlers.h"

namespace kelvane::graph {


}  // namespace kelvane::graph
