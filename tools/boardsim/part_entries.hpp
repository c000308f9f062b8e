// The entries of boardsim's loadable parts (parts.hpp), found by name with
// dlsym: one function each, with C linkage so that its name is plain.
#pragma once

#include <string>
#include <type_traits>

#include "sim/runner.hpp"
#include "tools/boardsim/window.hpp"

namespace boardsim {

// The emulator part: a new runner for the ARM image at `elf` (the caller owns
// it); throws std::runtime_error with the image loader's one-line error.
using EmulatorPartEntry = sim::Runner*(const std::string& elf);
inline constexpr const char* kEmulatorEntry = "boardsim_emulator_part";

// The window part: run_window().
using WindowPartEntry = int(const WindowOptions& options, const Runner& runner);
inline constexpr const char* kWindowEntry = "boardsim_window_part";

}  // namespace boardsim
