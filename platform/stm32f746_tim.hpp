// Register map of the general-purpose timers TIM2..TIM5 (TIM2 and TIM5 with
// 32-bit counters) and the basic timers TIM6 and TIM7, all on APB1 from
// 0x40000000, one layout for all (the basic timers have a subset of it).
#pragma once

#include "platform/reg.hpp"

namespace stm32::tim {

inline constexpr unsigned first = 2, last = 7;  // TIM2 .. TIM7

constexpr Block block(unsigned n) { return Block{0x4000'0000 + 0x400 * (n - 2)}; }
constexpr bool wide(unsigned n) { return n == 2 || n == 5; }   // 32-bit counter, reload and compare
constexpr bool basic(unsigned n) { return n == 6 || n == 7; }  // no channels, no slave mode
constexpr unsigned channels(unsigned n) { return basic(n) ? 0 : 4; }
constexpr unsigned irq(unsigned n) {
  constexpr u8 irqs[] = {28, 29, 30, 50, 54, 55};  // TIM6 shares its vector with the DAC
  return irqs[n - 2];
}
constexpr u8 enable_bit(unsigned n) { return static_cast<u8>(n - 2); }  // RCC APB1ENR

inline constexpr u32 cr1 = 0x00, cr2 = 0x04, smcr = 0x08, dier = 0x0C, sr = 0x10, egr = 0x14, ccmr1 = 0x18,
                     ccmr2 = 0x1C, ccer = 0x20, cnt = 0x24, psc = 0x28, arr = 0x2C, dcr = 0x48, dmar = 0x4C, or_ = 0x50;
constexpr u32 ccr(unsigned channel) { return 0x34 + 4 * (channel - 1); }  // channel 1 .. 4
inline constexpr u32 block_size = 0x400;
constexpr Reg reg(unsigned n, u32 offset) { return {block(n), offset}; }

// CR1
inline constexpr u32 cen = 1u << 0, udis = 1u << 1, urs = 1u << 2, opm = 1u << 3, dir = 1u << 4, cms = 3u << 5,
                     arpe = 1u << 7, uifremap = 1u << 11;
inline constexpr u32 cr1_bits = 0x0BFF, cr1_basic_bits = 0x088F;
inline constexpr u32 cr2_bits = 0xF8, cr2_basic_bits = 0x70;
inline constexpr u32 smcr_bits = 0x1'FFFF;
inline constexpr u32 sms = 0x1'0007;  // slave mode selection, SMS[3] in bit 16
// DIER, SR and EGR share the positions of the update (0) and channel (1 .. 4) bits.
inline constexpr u32 uie = 1u << 0, uif = 1u << 0, ug = 1u << 0;
constexpr u32 channel_bit(unsigned channel) { return 1u << channel; }  // CCxIE, CCxIF, CCxG
inline constexpr u32 dier_bits = 0x5F5F, dier_basic_bits = 0x0101;
inline constexpr u32 sr_bits = 0x1E5F, sr_basic_bits = 0x0001;
inline constexpr u32 egr_bits = 0x5F, egr_basic_bits = 0x01;
// CCMR1/2: per channel a byte: CCxS 1:0 (0 output), OCxPE 3 (CCRx preload), OCxM 6:4 (with OCxM[3] in bit 16 + 8k).
inline constexpr u32 ccmr_bits = 0x0101'FFFF;
constexpr u32 ccmr_of(unsigned channel) { return channel <= 2 ? ccmr1 : ccmr2; }
constexpr unsigned ccmr_shift(unsigned channel) { return 8 * ((channel - 1) % 2); }
inline constexpr u32 ccs = 0x3, ocpe = 1u << 3;
inline constexpr unsigned ocm_shift = 4;                      // OCxM[2:0] within the channel's byte
inline constexpr u32 ocm = 7u << ocm_shift, ocm3 = 1u << 16;  // OCxM[3], 16 + 8k
// OCxM[2:0]: what the channel's reference OCxREF does.
enum class OcMode : u8 {
  frozen,          // holds its level
  active,          // goes high when the counter reaches CCRx
  inactive,        // goes low when the counter reaches CCRx
  toggle,          // changes at each match
  force_inactive,  // low at once
  force_active,    // high at once
  pwm1,            // high while the counter is below CCRx (up-counting)
  pwm2,            // low while the counter is below CCRx
};
inline constexpr u32 ccer_bits = 0xBBBB;
// CCER: per channel a nibble: CCxE 0 (the output on), CCxP 1 (the output inverted).
constexpr u32 cce(unsigned channel) { return 1u << (4 * (channel - 1)); }
constexpr u32 ccp(unsigned channel) { return 2u << (4 * (channel - 1)); }
inline constexpr u32 cce_bits = cce(1) | cce(2) | cce(3) | cce(4);
inline constexpr u32 uifcpy = 1u << 31;  // CNT bit 31 of a 16-bit timer with UIFREMAP
inline constexpr u32 narrow_max = 0xFFFF;
inline constexpr u32 psc_bits = 0xFFFF;
inline constexpr u32 dcr_bits = 0x1F1F;  // DBA 4:0, DBL 12:8
inline constexpr u32 or_bits = 0x0C00;   // TIM2 ITR1_RMP, TIM5 TI4_RMP: bits 11:10
// The capture/compare flags CC1IF .. CC4IF in SR (and their generation bits CC1G .. CC4G in EGR).
inline constexpr u32 channel_bits = channel_bit(1) | channel_bit(2) | channel_bit(3) | channel_bit(4);

}  // namespace stm32::tim

static_assert(stm32::tim::block(7).address() == 0x4000'1400);
static_assert(stm32::tim::reg(2, stm32::tim::arr).address() == 0x4000'002C);
static_assert(stm32::tim::ccr(4) == 0x40 && stm32::tim::or_ == 0x50);
