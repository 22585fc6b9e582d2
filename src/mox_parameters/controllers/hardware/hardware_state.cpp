#include "mox_parameters/controllers/hardware/hardware_state.h"
