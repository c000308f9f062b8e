// The nested vectored interrupt controller's device-interrupt registers
// (0xE000E100): enables, pending bits and priorities of IRQ0 .. IRQ97.
//
// The board raises no device interrupt; the model keeps the state so the
// firmware reads back what it wrote, and reports enabling an interrupt that
// the firmware's 98-word vector table (82 device entries) has no entry for.
#pragma once

#include <bitset>

#include "sim/board.hpp"
#include "sim/peripheral.hpp"

namespace sim {

class Nvic : public Peripheral {
 public:
  explicit Nvic(Board& board);

  bool enabled(unsigned irq) const { return enabled_[irq]; }
  bool pending(unsigned irq) const { return pending_[irq]; }
  u8 priority(unsigned irq);

 private:
  void bits(std::bitset<128>& set, u32 word, u32 value, bool to);
  u32 word(const std::bitset<128>& set, u32 word) const;

  std::bitset<128> enabled_, pending_;
};

}  // namespace sim
