#include "mox_parameters/controllers/lol/lol_slot.h"
