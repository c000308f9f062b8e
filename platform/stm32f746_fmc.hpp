// Register map of the FMC (registers from 0xA0000000): the NOR/PSRAM bank
// control registers, the SDRAM controller (from 0xA0000140) and the SDRAM
// windows it serves.
#pragma once

#include "platform/reg.hpp"

namespace stm32::fmc {

inline constexpr Block block{0xA000'0000};

// NOR/PSRAM banks 1..4: chip-select control and timing, a pair per bank.
constexpr Reg bcr(unsigned bank) { return {block, 8 * (bank - 1)}; }
constexpr Reg btr(unsigned bank) { return {block, 8 * (bank - 1) + 4}; }
inline constexpr Reg bcr1 = bcr(1);
inline constexpr Bit mbken{bcr1, 0};  // memory bank enable: bank 1 is on from reset
inline constexpr u32 bcr1_reset = 0x0000'30DB;
inline constexpr u32 bcr_reset = 0x0000'30D2;  // banks 2..4: the same settings, not enabled
inline constexpr u32 btr_reset = 0x0FFF'FFFF;
inline constexpr u32 nor_bank1_window = 0x6000'0000;
inline constexpr unsigned nor_banks = 4;
inline constexpr u32 nor_block_size = 0x20;

inline constexpr Block sdram_block{0xA000'0140};
inline constexpr Reg sdcr1{sdram_block, 0x00};
inline constexpr Reg sdcr2{sdram_block, 0x04};
inline constexpr Reg sdtr1{sdram_block, 0x08};
inline constexpr Reg sdtr2{sdram_block, 0x0C};
inline constexpr Reg sdcmr{sdram_block, 0x10};
inline constexpr Reg sdrtr{sdram_block, 0x14};
inline constexpr Reg sdsr{sdram_block, 0x18};
inline constexpr u32 sdram_block_size = 0x20;

// SDCR1/2. SDCLK, RBURST and RPIPE exist in SDCR1 only.
constexpr Field sdcr_nc(Reg r) { return {r, 0, 2}; }    // column bits: 8 + value
constexpr Field sdcr_nr(Reg r) { return {r, 2, 2}; }    // row bits: 11 + value (3 reserved)
constexpr Field sdcr_mwid(Reg r) { return {r, 4, 2}; }  // 0 8-bit, 1 16-bit, 2 32-bit
constexpr Bit sdcr_nb(Reg r) { return {r, 6}; }         // 0 two internal banks, 1 four
constexpr Field sdcr_cas(Reg r) { return {r, 7, 2}; }   // 1..3 cycles; 0 reserved
constexpr Bit sdcr_wp(Reg r) { return {r, 9}; }         // write protection
inline constexpr Field sdclk{sdcr1, 10, 2};             // 0 off, 2 HCLK / 2, 3 HCLK / 3
inline constexpr Bit rburst{sdcr1, 12};
inline constexpr Field rpipe{sdcr1, 13, 2};     // 0..2 HCLK cycles
inline constexpr u32 sdcr_reset = 0x0000'02D0;  // 16-bit, 4 banks, CAS 1, write-protected
inline constexpr u32 sdcr_bits = 0x0000'7FFF;   // bits 15..31 are reserved

// SDTR1/2: each field holds cycles - 1. TRC and TRP exist in SDTR1 only.
constexpr Field sdtr_tmrd(Reg r) { return {r, 0, 4}; }
constexpr Field sdtr_txsr(Reg r) { return {r, 4, 4}; }
constexpr Field sdtr_tras(Reg r) { return {r, 8, 4}; }
constexpr Field sdtr_trc(Reg r) { return {r, 12, 4}; }
constexpr Field sdtr_twr(Reg r) { return {r, 16, 4}; }
constexpr Field sdtr_trp(Reg r) { return {r, 20, 4}; }
constexpr Field sdtr_trcd(Reg r) { return {r, 24, 4}; }
inline constexpr u32 sdtr_reset = 0x0FFF'FFFF;
inline constexpr u32 sdtr_bits = 0x0FFF'FFFF;

// SDCMR: a write issues the command to the banks CTB1/CTB2 select.
inline constexpr Field mode{sdcmr, 0, 3};
inline constexpr Bit ctb2{sdcmr, 3}, ctb1{sdcmr, 4};
inline constexpr Field nrfs{sdcmr, 5, 4};  // auto-refresh cycles - 1
inline constexpr Field mrd{sdcmr, 9, 13};  // mode register value
inline constexpr u32 mode_normal = 0, mode_clock_enable = 1, mode_pall = 2, mode_auto_refresh = 3, mode_load_mode = 4,
                     mode_self_refresh = 5, mode_power_down = 6;

// SDRTR: refresh timer, in SDRAM clock cycles.
inline constexpr Bit cre{sdrtr, 0};
inline constexpr Field count{sdrtr, 1, 13};
inline constexpr Bit reie{sdrtr, 14};
inline constexpr u32 count_min = 41;

// SDSR
inline constexpr Bit re{sdsr, 0};
inline constexpr Field modes1{sdsr, 1, 2}, modes2{sdsr, 3, 2};
inline constexpr Bit busy{sdsr, 5};

// The SDRAM windows of banks 1 and 2.
inline constexpr u32 bank1_window = 0xC000'0000;
inline constexpr u32 bank2_window = 0xD000'0000;
inline constexpr u32 window_size = 0x1000'0000;

}  // namespace stm32::fmc

static_assert(stm32::fmc::bcr(4).address() == 0xA000'0018 && stm32::fmc::btr(4).address() == 0xA000'001C);
static_assert(stm32::fmc::sdcr1.address() == 0xA000'0140);
static_assert(stm32::fmc::sdcmr.address() == 0xA000'0150);
static_assert(stm32::fmc::sdsr.address() == 0xA000'0158);
static_assert(stm32::fmc::mrd.place(0x220) == 0x220u << 9);
