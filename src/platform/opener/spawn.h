#pragma once
// Starting a program without copying this one: posix_spawn (a vfork-like clone in glibc, so the
// program's memory map is never duplicated however large it is), an argument vector and an
// environment, never a shell.
#include <string>
#include <vector>

#include "common/result.h"

namespace kelvane::platform {

// Starts `argv[0]` (searched on PATH when it holds no slash) with `argv` and `env` (NAME=value
// entries). The child reads /dev/null, inherits no descriptor above standard error and has the default
// signal handling; it is reaped once it ends, with no thread waiting for it. Fails with the reason the
// program could not be started.
Result<void> spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& env);

}  // namespace kelvane::platform
