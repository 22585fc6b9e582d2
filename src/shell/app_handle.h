#pragma once
// What a command handler, task or node receives of the application: the event emitter towards the
// page and the registry of shared state objects.
#include "common/emit.h"
#include "shell/state_registry.h"

namespace kelvane {

class AppHandle : public Emitter {
 public:
  virtual StateRegistry& states() = 0;
};

}  // namespace kelvane
