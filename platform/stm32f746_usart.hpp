// Register map of the USARTs and UARTs: USART1 (0x40011000) and USART6
// (0x40011400) on APB2, USART2, USART3, UART4, UART5, UART7 and UART8 on
// APB1, one register layout for all eight.
#pragma once

#include "platform/reg.hpp"

namespace stm32::usart {

inline constexpr unsigned count = 8;  // USART1 .. UART8, numbered 1 .. 8

// The block of USARTn (n = 1 .. 8) and what belongs to it.
constexpr Block block(unsigned n) {
  constexpr u32 bases[count] = {0x4001'1000, 0x4000'4400, 0x4000'4800, 0x4000'4C00,
                                0x4000'5000, 0x4001'1400, 0x4000'7800, 0x4000'7C00};
  return Block{bases[n - 1]};
}
constexpr const char* name(unsigned n) {
  constexpr const char* names[count] = {"USART1", "USART2", "USART3", "UART4", "UART5", "USART6", "UART7", "UART8"};
  return names[n - 1];
}
constexpr unsigned irq(unsigned n) {
  constexpr u8 irqs[count] = {37, 38, 39, 52, 53, 71, 82, 83};
  return irqs[n - 1];
}
// USART1 and USART6 sit on APB2 and count PCLK2; the others PCLK1.
constexpr bool on_apb2(unsigned n) { return n == 1 || n == 6; }
// The clock enable bit in RCC APB1ENR or APB2ENR.
constexpr u8 enable_bit(unsigned n) {
  constexpr u8 bits[count] = {4, 17, 18, 19, 20, 5, 30, 31};
  return bits[n - 1];
}

// Offsets, the same in every block, and a register of USARTn.
inline constexpr u32 cr1 = 0x00, cr2 = 0x04, cr3 = 0x08, brr = 0x0C, gtpr = 0x10, rtor = 0x14, rqr = 0x18, isr = 0x1C,
                     icr = 0x20, rdr = 0x24, tdr = 0x28;
inline constexpr u32 block_size = 0x400;
constexpr Reg reg(unsigned n, u32 offset) { return {block(n), offset}; }

// Bits and fields, by their masks in the register.

// CR1
inline constexpr u32 ue = 1u << 0, re = 1u << 2, te = 1u << 3, idleie = 1u << 4, rxneie = 1u << 5, tcie = 1u << 6,
                     txeie = 1u << 7, peie = 1u << 8, ps = 1u << 9, pce = 1u << 10, wake = 1u << 11, m0 = 1u << 12,
                     cmie = 1u << 14, over8 = 1u << 15, rtoie = 1u << 26, eobie = 1u << 27, m1 = 1u << 28;
inline constexpr u32 cr1_bits = 0x1FFF'FFFF;
inline constexpr u32 dedt_deat = 0x03FF'0000;  // driver-enable timing, bits 25:16
// CR2: STOP 13:12 (00 1, 01 0.5, 10 2, 11 1.5 stop bits), ADD 31:24 (the character to match).
inline constexpr unsigned stop_lsb = 12, add_lsb = 24;
inline constexpr u32 stop = 3u << stop_lsb, add = 0xFFu << add_lsb;
inline constexpr u32 cr2_bits = 0xFFFF'FF70;
// CR2 fields of the frame format and the line, fixed while UE is set: STOP, CLKEN, CPOL, CPHA, LBCL,
// SWAP, RXINV, TXINV, DATAINV, MSBFIRST, ADDM7.
inline constexpr u32 cr2_frame = 0x000F'BF10;
// CR3: EIE 0, OVRDIS 12 (an overrun overwrites RDR instead of setting ORE), ONEBIT 11.
inline constexpr u32 eie = 1u << 0, onebit = 1u << 11, ovrdis = 1u << 12;
inline constexpr u32 cr3_bits = 0x007E'FFFF;
inline constexpr u32 cr3_frame = onebit | ovrdis;  // fixed while UE is set, with other fields not modelled
// BRR: USARTDIV, 16 bits; with OVER8 its bits 3:0 hold USARTDIV[3:0] >> 1 in bits 2:0 and bit 3 must stay 0.
inline constexpr u32 brr_bits = 0xFFFF;
inline constexpr u32 brr_over8_fraction = 0x7, brr_over8_reserved = 0x8;  // BRR[2:0] and BRR[3] with OVER8
inline constexpr u32 gtpr_bits = 0xFFFF;                                  // PSC 7:0, GT 15:8
inline constexpr u32 brr_min = 16;
// RQR: RXFRQ 3 discards the received character (clears RXNE), TXFRQ 4 discards the one to send (sets TXE).
inline constexpr u32 rxfrq = 1u << 3, txfrq = 1u << 4;
inline constexpr u32 rqr_bits = 0x1F;
// ISR
inline constexpr u32 pe = 1u << 0, fe = 1u << 1, nf = 1u << 2, ore = 1u << 3, idle = 1u << 4, rxne = 1u << 5,
                     tc = 1u << 6, txe = 1u << 7, rtof = 1u << 11, eobf = 1u << 12, busy = 1u << 16, cmf = 1u << 17,
                     teack = 1u << 21, reack = 1u << 22;
inline constexpr u32 isr_reset = txe | tc;
// ICR: each clear bit sits at its flag's position (PECF .. WUCF).
inline constexpr u32 icr_bits = 0x0012'1B5F;
inline constexpr u32 data_bits = 0x1FF;  // RDR, TDR: up to 9 data bits

}  // namespace stm32::usart

static_assert(stm32::usart::reg(1, stm32::usart::tdr).address() == 0x4001'1028);
static_assert(stm32::usart::block(6).address() == 0x4001'1400 && stm32::usart::block(8).address() == 0x4000'7C00);
static_assert(stm32::usart::isr == 0x1C && stm32::usart::icr == 0x20 && stm32::usart::rdr == 0x24);
