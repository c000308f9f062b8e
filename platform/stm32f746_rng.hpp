// Register map of the random number generator (0x50060800, on AHB2), clocked
// by the 48 MHz clock (PLL48CLK).
#pragma once

#include "platform/reg.hpp"

namespace stm32::rng {

inline constexpr Block block{0x5006'0800};
inline constexpr Reg cr{block, 0x00};
inline constexpr Reg sr{block, 0x04};
inline constexpr Reg dr{block, 0x08};
inline constexpr Bit rngen{cr, 2}, ie{cr, 3}, ced{cr, 5};
inline constexpr Bit drdy{sr, 0}, cecs{sr, 1}, secs{sr, 2}, ceis{sr, 5}, seis{sr, 6};  // CEIS, SEIS: write 0 to clear
inline constexpr u32 cr_bits = 0x2C;
// A new number every 40 periods of the RNG clock; the clock must be above HCLK / 16.
inline constexpr unsigned clocks_per_number = 40;
inline constexpr unsigned min_hclk_ratio = 16;
inline constexpr unsigned irq = 80;
inline constexpr u32 block_size = 0x400;

}  // namespace stm32::rng

static_assert(stm32::rng::dr.address() == 0x5006'0808);
