// The core's registers as the runner sees them while the emulator is stopped:
// each read once per stop, and the writes of the general and FP data
// registers kept until the core starts again, then made in one batch.
//
// The registers that change how others read or write (CONTROL, the xPSR
// family, the masks, MSP/PSP, FPSCR) are written at once, after the writes
// kept so far, and every register is read again after them, so that the
// order of effects is the emulator's own. While the emulator runs (in a hook)
// every access goes straight to it.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>

#include "sim/board.hpp"

namespace sim::arm {

class Registers {
 public:
  explicit Registers(uc_engine* uc = nullptr) : uc_(uc) {}

  u32 read(int id);
  void write(int id, u32 value);

  // Before the emulator starts: the writes kept so far are made. After it
  // stops: every register is read again when next asked for.
  void starting();
  void stopped();

  // Calls into the emulator since the last reset_calls(), for the benchmarks.
  u64 calls() const { return calls_; }
  void reset_calls() { calls_ = 0; }

 private:
  static constexpr int kIds = UC_ARM_REG_ENDING;
  using Bits = std::array<std::uint64_t, (kIds + 63) / 64>;
  static bool has(const Bits& b, int id) { return (b[id / 64] >> (id % 64) & 1) != 0; }
  static void set(Bits& b, int id) { b[id / 64] |= std::uint64_t{1} << (id % 64); }
  static bool deferred(int id);  // a write that may wait for the start
  void flush();
  void write_now(int id, u32 value);

  uc_engine* uc_;
  bool running_ = false;
  Bits valid_{}, dirty_{};
  bool any_dirty_ = false;
  std::array<u32, kIds> values_{};
  u64 calls_ = 0;
};

}  // namespace sim::arm
