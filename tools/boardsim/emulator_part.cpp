// boardsim's emulator part (boardsim_emulator.so, loaded for --elf): the ARM
// image on the emulated core, with Unicorn linked here and not in boardsim.
#include "sim/emulator_runner.hpp"
#include "tools/boardsim/part_entries.hpp"

namespace {

class Core final : public boardsim::EmulatedCore {
 public:
  explicit Core(const std::string& elf) : runner_(elf) {}
  sim::RunOutcome run(sim::Board& board, sim::Picos until) override { return runner_.run(board, until); }
  std::string function_at(u32 address) const override { return runner_.function_at(address); }

 private:
  sim::EmulatorRunner runner_;
};

}  // namespace

extern "C" boardsim::EmulatedCore* boardsim_emulator_part(const std::string& elf) { return new Core(elf); }
static_assert(std::is_same_v<decltype(boardsim_emulator_part), boardsim::EmulatorPartEntry>);
