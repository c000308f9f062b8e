// Runs the ARM image (demo_firmware.elf) on an emulated Cortex-M7 against the
// board model: the image's memories are the models' memories, and every
// peripheral access and the core's system page (SysTick, SCB, NVIC, MPU,
// cache maintenance) are served by the same model classes the native runner
// uses.
//
// The runner does what the core does and the emulator does not: the reset
// sequence from the vector table, exception entry and return (8-word frame, or
// 26 words with the FP context; EXC_RETURN), priorities with active and
// pending state, faults as the fault enables escalate them, and the FPU access
// check against CPACR.
//
// Virtual time comes from executed instructions (see docs/emulator.md for the
// cycle model). Events are delivered at block boundaries: the core stops at
// the first block that starts after the next event is due. A tick-wait loop
// (a loop that only loads, compares and branches, with no stores and the same
// registers on every turn) cannot change anything before the next event, so
// with idle skipping time jumps straight there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/arm/elf.hpp"
#include "sim/runner.hpp"

namespace sim {

struct EmulatorOptions {
  bool idle_skipping = true;  // jump virtual time over tick-wait loops
  // A system reset (a watchdog, SYSRESETREQ) resets the board and starts the
  // core again from the vector table; off, it ends the run (End::reset_requested).
  bool continue_after_reset = true;
};

class EmulatorRunner final : public Runner {
 public:
  using Options = EmulatorOptions;
  struct Stats {
    u64 instructions = 0;
    u64 exceptions = 0;  // entries taken
    u64 idle_skips = 0;  // jumps of virtual time over a tick-wait loop
    u64 slices = 0;      // times the emulator was started
  };

  // Loads and checks the image; throws std::runtime_error with the loader's one-sentence error.
  explicit EmulatorRunner(const std::string& elf_path, Options options = {});
  ~EmulatorRunner() override;

  // From reset on the first call; later calls on the same board go on from
  // where the last one stopped.
  RunOutcome run(Board& board, Picos until) override;

  // Makes run() return, with the reason "reached <function>", when the core
  // is about to execute `address`; 0 clears it. The next run() goes on from there.
  void break_at(u32 address);
  // LR now: at a function's first instruction, where it returns to.
  u32 return_address() const;

  Stats stats() const;
  const arm::ElfImage& image() const { return image_; }
  // The name of the function that holds `address`, or its address in hex.
  std::string function_at(u32 address) const;
  // Every name of the code that holds `address` (weak aliases share one), in the symbol table's order.
  std::vector<std::string> functions_at(u32 address) const;
  // The name of the variable that holds `address`, or empty.
  std::string object_at(u32 address) const;

 private:
  class Machine;
  std::vector<std::string> symbols_at(u32 address, u8 type) const;
  arm::ElfImage image_;
  Options options_;
  std::unique_ptr<Machine> machine_;
  u32 break_at_ = 0;
};

}  // namespace sim
