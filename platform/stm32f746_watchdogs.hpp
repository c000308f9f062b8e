// Register maps of the independent watchdog (IWDG, 0x40003000), counted by
// the 32 kHz LSI, and of the window watchdog (WWDG, 0x40002C00), counted by
// PCLK1.
#pragma once

#include "platform/reg.hpp"

namespace stm32::iwdg {

inline constexpr Block block{0x4000'3000};
inline constexpr Reg kr{block, 0x00};
inline constexpr Reg pr{block, 0x04};
inline constexpr Reg rlr{block, 0x08};
inline constexpr Reg sr{block, 0x0C};
inline constexpr Reg winr{block, 0x10};
// Keys written to KR.
inline constexpr u32 key_unlock = 0x5555, key_reload = 0xAAAA, key_start = 0xCCCC;
inline constexpr Field key{kr, 0, 16};
inline constexpr u32 block_size = 0x400;
inline constexpr Field prescaler{pr, 0, 3};  // divide by 4 << PR, at most 256
inline constexpr Field reload{rlr, 0, 12};
inline constexpr Field window{winr, 0, 12};
inline constexpr u32 reload_reset = 0xFFF, window_reset = 0xFFF;  // a window of 0xFFF is no window
inline constexpr Bit pvu{sr, 0}, rvu{sr, 1}, wvu{sr, 2};
// A value written to PR, RLR or WINR reaches the counter's LSI domain after this many LSI periods.
inline constexpr unsigned update_lsi_periods = 5;

constexpr u32 divider(u32 pr) { return pr >= 6 ? 256u : 4u << pr; }

}  // namespace stm32::iwdg

namespace stm32::wwdg {

inline constexpr Block block{0x4000'2C00};
inline constexpr Reg cr{block, 0x00};
inline constexpr Reg cfr{block, 0x04};
inline constexpr Reg sr{block, 0x08};
inline constexpr Field t{cr, 0, 7};   // the counter; T6 (0x40) falling resets the chip
inline constexpr Bit wdga{cr, 7};     // set by software, cleared only by a reset
inline constexpr Field w{cfr, 0, 7};  // the window: a refresh while T > W resets the chip
inline constexpr Field wdgtb{cfr, 7, 2};
inline constexpr Bit ewi{cfr, 9};  // early wakeup interrupt at T = 0x40; set by software, cleared by a reset
inline constexpr Bit ewif{sr, 0};  // write 0 to clear
inline constexpr u32 cr_reset = 0x7F, cfr_reset = 0x7F;
inline constexpr u32 t6 = 0x40;
inline constexpr u32 pclk_divider = 4096;  // then 2^WDGTB
inline constexpr unsigned irq = 0;
inline constexpr u32 block_size = 0x400;

}  // namespace stm32::wwdg

static_assert(stm32::iwdg::winr.address() == 0x4000'3010);
static_assert(stm32::wwdg::sr.address() == 0x4000'2C08);
static_assert(stm32::iwdg::divider(0) == 4 && stm32::iwdg::divider(5) == 128 && stm32::iwdg::divider(7) == 256);
