// boardsim's emulator part (boardsim_emulator.so, loaded for --elf): the ARM
// image on the emulated core, with Unicorn linked here and not in boardsim.
#include "sim/emulator_runner.hpp"
#include "tools/boardsim/part_entries.hpp"

extern "C" sim::Runner* boardsim_emulator_part(const std::string& elf) { return new sim::EmulatorRunner(elf); }
static_assert(std::is_same_v<decltype(boardsim_emulator_part), boardsim::EmulatorPartEntry>);
