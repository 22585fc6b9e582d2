#include "mox_parameters/controllers/gamepad/gamepad_state.h"
