// Register maps of the Cortex-M7's system registers outside the SCB and NVIC
// (ICTR, ACTLR, STIR, the FPU's context registers), its debug and trace
// blocks (the debug control block, the DWT, the ITM), and the chip's debug
// unit and factory words (DBGMCU, the unique ID, the flash size). Values the
// register reference does not give come from the core's and the chip's
// documentation, as noted.
#pragma once

#include "platform/reg.hpp"

namespace stm32::scs {
inline constexpr Block block{0xE000'E000};
inline constexpr Reg ictr{block, 0x04};
inline constexpr Reg actlr{block, 0x08};
inline constexpr u32 block_size = 0x10;
inline constexpr u32 ictr_value = 3;  // INTLINESNUM: 4 x 32 lines cover the 98 interrupts
}  // namespace stm32::scs

namespace stm32::fpu {
inline constexpr Block block{0xE000'EF00};
inline constexpr Reg stir{block, 0x00};
inline constexpr Reg fpccr{block, 0x34};
inline constexpr Reg fpcar{block, 0x38};
inline constexpr Reg fpdscr{block, 0x3C};
inline constexpr u32 block_size = 0x40;
inline constexpr Field stir_intid{stir, 0, 9};
inline constexpr Bit aspen{fpccr, 31}, lspen{fpccr, 30}, thread{fpccr, 3}, user{fpccr, 1};
inline constexpr u32 fpccr_reset = aspen.mask() | lspen.mask();
inline constexpr Field fpcar_address{fpcar, 3, 29};  // the FP part of the frame, 8-byte aligned
inline constexpr u32 fpdscr_bits = 0x07C0'0000;      // AHP 26, DN 25, FZ 24, RMode 23:22
}  // namespace stm32::fpu

namespace stm32::dcb {
inline constexpr Block block{0xE000'EDF0};
inline constexpr Reg dhcsr{block, 0x00};
inline constexpr Reg dcrsr{block, 0x04};
inline constexpr Reg dcrdr{block, 0x08};
inline constexpr Reg demcr{block, 0x0C};
inline constexpr u32 block_size = 0x10;
inline constexpr Bit trcena{demcr, 24}, mon_pend{demcr, 17};
inline constexpr u32 demcr_bits = 0x010F'07F1;  // TRCENA, the monitor bits 19:16, the vector catches 10:4 and 0
}  // namespace stm32::dcb

namespace stm32::dwt {
inline constexpr Block block{0xE000'1000};
inline constexpr Reg ctrl{block, 0x00};
inline constexpr Reg cyccnt{block, 0x04};
inline constexpr Reg cpicnt{block, 0x08};
inline constexpr Reg exccnt{block, 0x0C};
inline constexpr Reg sleepcnt{block, 0x10};
inline constexpr Reg lsucnt{block, 0x14};
inline constexpr Reg foldcnt{block, 0x18};
inline constexpr Reg pcsr{block, 0x1C};
inline constexpr Reg lar{block, 0xFB0};
inline constexpr Reg lsr{block, 0xFB4};
inline constexpr u32 block_size = 0x1000;
inline constexpr Bit cyccntena{ctrl, 0};
inline constexpr u32 ctrl_reset = 0x4000'0000;  // NUMCOMP 4, every counter present
inline constexpr u32 ctrl_writable = 0x0000'1FFF;
}  // namespace stm32::dwt

namespace stm32::itm {
inline constexpr Block block{0xE000'0000};
inline constexpr unsigned ports = 32;
constexpr Reg stim(unsigned port) { return {block, 4 * port}; }
inline constexpr Reg ter{block, 0xE00};
inline constexpr Reg tpr{block, 0xE40};
inline constexpr Reg tcr{block, 0xE80};
inline constexpr Reg lar{block, 0xFB0};
inline constexpr Reg lsr{block, 0xFB4};
inline constexpr u32 block_size = 0x1000;
inline constexpr Bit itmena{tcr, 0};
inline constexpr Bit fifoready{stim(0), 0};  // a stimulus port read while the ITM is on
inline constexpr u32 tpr_bits = 0xF;
inline constexpr u32 tcr_bits = 0x00FF'FF1F;
}  // namespace stm32::itm

namespace stm32::dbgmcu {
inline constexpr Block block{0xE004'2000};
inline constexpr Reg idcode{block, 0x00};
inline constexpr Reg cr{block, 0x04};
inline constexpr Reg apb1_fz{block, 0x08};
inline constexpr Reg apb2_fz{block, 0x0C};
inline constexpr u32 block_size = 0x10;
inline constexpr u32 idcode_value = 0x1001'6449;  // DEV_ID 0x449 (STM32F74x/75x), REV_ID 0x1001
inline constexpr u32 cr_bits = 0xE7;              // DBG_SLEEP, DBG_STOP, DBG_STANDBY, TRACE_IOEN, TRACE_MODE
}  // namespace stm32::dbgmcu

// The factory words in system memory.
namespace stm32::device_id {
inline constexpr Block block{0x1FF0'F420};
constexpr Reg uid(unsigned n) { return {block, 4 * n}; }  // UID0 .. UID2: the 96-bit unique ID
inline constexpr Reg flash_size{block, 0x20};
inline constexpr Field flash_size_kib_field{flash_size, 16, 16};  // the half-word at 0x1FF0F442
inline constexpr u32 flash_size_kib = 1024;
inline constexpr u32 block_size = 0x24;
}  // namespace stm32::device_id

static_assert(stm32::fpu::fpccr.address() == 0xE000'EF34 && stm32::fpu::fpccr_reset == 0xC000'0000);
static_assert(stm32::dcb::demcr.address() == 0xE000'EDFC);
static_assert(stm32::itm::tcr.address() == 0xE000'0E80 && stm32::itm::stim(31).address() == 0xE000'007C);
static_assert(stm32::dwt::lsr.address() == 0xE000'1FB4);
static_assert(stm32::device_id::flash_size_kib_field.reg.address() + stm32::device_id::flash_size_kib_field.lsb / 8 ==
              0x1FF0'F442);
