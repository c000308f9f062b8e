// Register maps of the external interrupt controller (EXTI, 0x40013C00) and
// of the system configuration controller (SYSCFG, 0x40013800), whose
// EXTICR1..4 choose the port of each of the sixteen GPIO lines.
#pragma once

#include "platform/reg.hpp"

namespace stm32::exti {

inline constexpr Block block{0x4001'3C00};
inline constexpr Reg imr{block, 0x00};
inline constexpr Reg emr{block, 0x04};
inline constexpr Reg rtsr{block, 0x08};
inline constexpr Reg ftsr{block, 0x0C};
inline constexpr Reg swier{block, 0x10};
inline constexpr Reg pr{block, 0x14};  // write 1 to clear
inline constexpr unsigned lines =
    24;  // 0..15 GPIO, 16 PVD, 17 RTC alarm, 18 OTG FS, 19 Ethernet, 20 OTG HS, 21 RTC tamper, 22 RTC wakeup, 23 LPTIM1
inline constexpr u32 line_bits = (u32{1} << lines) - 1;
inline constexpr u32 block_size = 0x400;

// The NVIC interrupt of each line: 0..4 their own, 5..9 and 10..15 shared.
constexpr unsigned irq(unsigned line) {
  constexpr u8 irqs[lines] = {6, 7, 8, 9, 10, 23, 23, 23, 23, 23, 40, 40, 40, 40, 40, 40, 1, 41, 42, 62, 76, 2, 3, 93};
  return irqs[line];
}

// The lines an interrupt serves.
constexpr u32 lines_of(unsigned irq_number) {
  u32 lines_mask = 0;
  for (unsigned line = 0; line < lines; ++line) {
    if (irq(line) == irq_number) lines_mask |= u32{1} << line;
  }
  return lines_mask;
}

}  // namespace stm32::exti

namespace stm32::syscfg {

inline constexpr Block block{0x4001'3800};
inline constexpr Reg memrmp{block, 0x00};
inline constexpr Reg pmc{block, 0x04};
constexpr Reg exticr(unsigned k) { return {block, 0x08 + 4 * (k - 1)}; }  // EXTICR1 .. EXTICR4
inline constexpr unsigned exticr_count = 4, lines_per_exticr = 4;
inline constexpr Reg cmpcr{block, 0x20};
// The port (0 = A .. 10 = K) of EXTI line `line`: four bits per line, four lines a register.
constexpr Field exti_port(unsigned line) { return {exticr(line / 4 + 1), static_cast<u8>(4 * (line % 4)), 4}; }
inline constexpr u32 exticr_bits = 0xFFFF;
inline constexpr u32 memrmp_bits = 0x0000'0C00;  // SWP_FMC 11:10; MEM_BOOT (bit 0) reads the BOOT pin
inline constexpr Field swp_fmc{memrmp, 10, 2};
inline constexpr u32 pmc_bits = 0x0087'0000;  // ADC1DC2..ADC3DC2 16..18, MII_RMII_SEL 23
inline constexpr Bit cmp_pd{cmpcr, 0}, cmp_ready{cmpcr, 8};
inline constexpr u32 block_size = 0x400;

}  // namespace stm32::syscfg

static_assert(stm32::exti::pr.address() == 0x4001'3C14);
static_assert(stm32::exti::lines_of(40) == 0xFC00 && stm32::exti::lines_of(23) == 0x03E0);
static_assert(stm32::syscfg::exti_port(11).reg.address() == 0x4001'3810 && stm32::syscfg::exti_port(11).lsb == 12);
static_assert(stm32::syscfg::cmpcr.address() == 0x4001'3820);
