#include "mox_parameters/controllers/manual/controller_state.h"
