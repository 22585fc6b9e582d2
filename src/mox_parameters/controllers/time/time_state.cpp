#include "mox_parameters/controllers/time/time_state.h"
