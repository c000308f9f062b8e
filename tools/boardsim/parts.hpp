// The two parts of boardsim that need a large library of their own, loaded
// only by the runs that use them: the window (SDL2) and the emulated core for
// --elf (Unicorn). Each is a module beside the boardsim program in the build
// tree, or in ../lib/boardsim beside its bin folder once installed; a run
// without a window or --elf loads neither library.
#pragma once

#include <memory>
#include <string>

#include "tools/boardsim/part_entries.hpp"

namespace boardsim {

// The ARM image at `elf` on the emulated core; throws std::runtime_error with
// one line: the image loader's, or why the emulator part cannot be loaded.
std::unique_ptr<EmulatedCore> load_emulator(const std::string& elf);

// run_window() from the window part; a part that cannot be loaded is one line
// on stderr and exit_code::input.
int run_window_part(const WindowOptions& options, const Runner& runner);

}  // namespace boardsim
