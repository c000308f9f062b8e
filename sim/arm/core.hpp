// A Cortex-M7 core in the instruction-set emulator, on the board model's
// memories: flash, SRAM and SDRAM are the very bytes the models hold, so a
// store of the core is a pixel the LCD controller scans out and a table the
// 2D-DMA engine reads.
//
// Instructions are counted per basic block: the emulator reports each block
// before it runs, and the block's instruction count is decoded once and kept.
// Instructions inside an IT block whose condition fails are counted, as the
// core retires them. A block stopped before it runs is not counted.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/stm32f746.hpp"
#include "sim/arm/elf.hpp"
#include "sim/board.hpp"

namespace sim::arm {

struct EmulatorError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What decoding a block found, kept per block start.
struct Block {
  u32 size = 0;           // bytes, as the emulator reported the block
  u32 instructions = 0;
  u32 fetch_lines = 0;    // 128-bit flash lines the block's code spans (0 outside flash)
  u32 first_fp = 0;       // address of the first floating-point instruction, if has_fp
  u8 flags = 0;
  enum : u8 { has_load = 1, has_store = 2, has_fp = 4 };
};

class Core {
 public:
  enum class Sdram : u8 { mapped, left_to_caller };
  // Maps flash (read, execute), SRAM (read, write, execute) and, unless left
  // to the caller, SDRAM (read, write: the default memory map forbids
  // executing from it).
  explicit Core(Board& board, Sdram sdram = Sdram::mapped);
  virtual ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Writes every loadable segment's bytes at its load address into the board's memories.
  void load(const ElfImage& image);
  // What the reset handler does before it calls anything: each segment that
  // runs in SRAM gets its bytes at its run address and zeros after them. For
  // calling single functions without running the start-up code.
  void prepare_ram(const ElfImage& image);

  u32 reg(int id);
  void set_reg(int id, u32 value);
  u32 pc() { return reg(UC_ARM_REG_PC); }
  uc_engine* engine() { return uc_; }
  Board& board() { return board_; }

  u64 instructions() const { return instructions_; }
  void reset_instructions() { instructions_ = 0; }

  // Calls the function at `address` (Thumb bit optional) as the procedure
  // call standard does: the first four arguments in r0-r3, the rest on the
  // stack below `stack_top`; returns r0 once it returns. A fault or an
  // emulator error throws EmulatorError.
  u32 call(u32 address, std::initializer_list<u32> args, u32 stack_top = stm32::mem::sram_end);

  // The block at `address`, decoded from memory.
  Block decode(u32 address, u32 size);

 protected:
  // Called for a block that starts once the cycles run have reached the
  // budget, that has code of attention_flags_, that jumps back (`backward`),
  // or that starts at breakpoint_. Returns false to stop the
  // core before the block runs (call uc_emu_stop first); the block is then not counted.
  virtual bool attention(u32 address, const Block& block, bool backward);

  // Cycles a block costs: one per instruction and the flash wait states per line fetched.
  u64 cost(const Block& b) const { return b.instructions + u64{b.fetch_lines} * fetch_penalty_; }

  Board& board_;
  uc_engine* uc_ = nullptr;
  u64 instructions_ = 0;
  u64 cycles_ = 0;            // cycles since the runner last took them
  u64 budget_ = ~u64{0};      // attention() once cycles_ would reach this
  u32 fetch_penalty_ = 0;     // extra cycles per 128-bit flash line fetched
  u8 attention_flags_ = 0;    // Block flags that call attention()
  bool watch_loops_ = false;  // call attention() on backward jumps
  u32 breakpoint_ = 1;        // call attention() for a block starting here (1: no block can)
  u8 body_flags_ = 0;         // Block flags of every block run since the runner cleared them

 private:
  static void on_block(uc_engine*, u64 address, u32 size, void* self);
  const Block& lookup(u32 address, u32 size);

  struct Close {
    void operator()(uc_engine* uc) const { uc_close(uc); }
  };
  std::unique_ptr<uc_engine, Close> engine_;  // owns uc_
  uc_hook block_hook_ = 0;
  u32 last_block_ = 0;
  // By (address - flash) / 2: zeroed pages from the system, touched only where code runs.
  struct FreeBlocks {
    void operator()(Block* p) const { std::free(p); }
  };
  std::unique_ptr<Block[], FreeBlocks> flash_blocks_;
  std::unordered_map<u32, Block> other_blocks_;
};

}  // namespace sim::arm
