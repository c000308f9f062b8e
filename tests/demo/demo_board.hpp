// The board the demo tests run the firmware on.
#pragma once

#include "platform/stm32f746.hpp"
#include "sim/board.hpp"

namespace demo {

// The 2D-DMA engine's clock, switched on before the firmware starts: the LCD
// bring-up does not switch it on yet, and the engine ignores a gated set-up.
inline void enable_dma2d_clock(sim::Board& board) {
  const u32 enr = stm32::rcc::ahb1enr.address();
  board.write(enr, 4, board.read(enr, 4) | stm32::rcc::dma2den.mask());
}

}  // namespace demo
