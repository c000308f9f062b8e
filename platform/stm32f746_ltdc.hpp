// Register map of the LCD-TFT controller (0x40016800): the global timing and
// control registers and the two layers' registers.
#pragma once

#include "platform/reg.hpp"

namespace stm32::ltdc {

inline constexpr Block block{0x4001'6800};
inline constexpr Reg sscr{block, 0x08};
inline constexpr Reg bpcr{block, 0x0C};
inline constexpr Reg awcr{block, 0x10};
inline constexpr Reg twcr{block, 0x14};
inline constexpr Reg gcr{block, 0x18};
inline constexpr Reg srcr{block, 0x24};
inline constexpr Reg bccr{block, 0x2C};
inline constexpr Reg ier{block, 0x34};
inline constexpr Reg isr{block, 0x38};
inline constexpr Reg icr{block, 0x3C};
inline constexpr Reg lipcr{block, 0x40};
inline constexpr Reg cpsr{block, 0x44};
inline constexpr Reg cdsr{block, 0x48};

// Timing: vertical values in bits 10:0, horizontal ones in bits 27:16, each
// the accumulated count minus one.
constexpr Field vertical(Reg r) { return {r, 0, 11}; }
constexpr Field horizontal(Reg r) { return {r, 16, 12}; }

inline constexpr Bit ltdcen{gcr, 0}, den{gcr, 16}, pcpol{gcr, 28}, depol{gcr, 29}, vspol{gcr, 30}, hspol{gcr, 31};
inline constexpr u32 gcr_reset = 0x0000'2220;  // dither widths read 2
inline constexpr Bit imr{srcr, 0}, vbr{srcr, 1};
inline constexpr Field bcblue{bccr, 0, 8}, bcgreen{bccr, 8, 8}, bcred{bccr, 16, 8};
inline constexpr Bit lif{isr, 0}, fuif{isr, 1}, terrif{isr, 2}, rrif{isr, 3};
inline constexpr Bit lie{ier, 0}, fuie{ier, 1}, terrie{ier, 2}, rrie{ier, 3};
inline constexpr u32 isr_flags = 0xF;  // the four flags, and the matching ICR clear bits
inline constexpr Field lipos{lipcr, 0, 11};
// Interrupts: line and reload on the first vector, FIFO underrun and transfer error on the second.
inline constexpr unsigned irq = 88, irq_error = 89;
// The scan's position (the pixel in the line, the line) and phase.
inline constexpr Field cxpos{cpsr, 16, 16}, cypos{cpsr, 0, 16};
inline constexpr Bit vdes{cdsr, 0}, hdes{cdsr, 1}, vsyncs{cdsr, 2}, hsyncs{cdsr, 3};

// Layer registers: layer index 0 (layer 1) from 0x84, index 1 (layer 2) from 0x104.
inline constexpr unsigned layer_count = 2;
constexpr Reg layer_reg(unsigned index, u32 offset) { return {block, 0x84 + 0x80 * index + offset}; }
constexpr Reg lcr(unsigned i) { return layer_reg(i, 0x00); }
constexpr Reg lwhpcr(unsigned i) { return layer_reg(i, 0x04); }
constexpr Reg lwvpcr(unsigned i) { return layer_reg(i, 0x08); }
constexpr Reg lckcr(unsigned i) { return layer_reg(i, 0x0C); }
constexpr Reg lpfcr(unsigned i) { return layer_reg(i, 0x10); }
constexpr Reg lcacr(unsigned i) { return layer_reg(i, 0x14); }
constexpr Reg ldccr(unsigned i) { return layer_reg(i, 0x18); }
constexpr Reg lbfcr(unsigned i) { return layer_reg(i, 0x1C); }
constexpr Reg lcfbar(unsigned i) { return layer_reg(i, 0x28); }
constexpr Reg lcfblr(unsigned i) { return layer_reg(i, 0x2C); }
constexpr Reg lcfblnr(unsigned i) { return layer_reg(i, 0x30); }
constexpr Reg lclutwr(unsigned i) { return layer_reg(i, 0x40); }

constexpr Bit len(unsigned i) { return {lcr(i), 0}; }
constexpr Bit colken(unsigned i) { return {lcr(i), 1}; }
constexpr Bit cluten(unsigned i) { return {lcr(i), 4}; }
constexpr Field whstpos(unsigned i) { return {lwhpcr(i), 0, 12}; }
constexpr Field whsppos(unsigned i) { return {lwhpcr(i), 16, 12}; }
constexpr Field wvstpos(unsigned i) { return {lwvpcr(i), 0, 11}; }
constexpr Field wvsppos(unsigned i) { return {lwvpcr(i), 16, 11}; }
constexpr Field pf(unsigned i) { return {lpfcr(i), 0, 3}; }
constexpr Field consta(unsigned i) { return {lcacr(i), 0, 8}; }
constexpr Field bf1(unsigned i) { return {lbfcr(i), 8, 3}; }
constexpr Field bf2(unsigned i) { return {lbfcr(i), 0, 3}; }
constexpr Field cfbll(unsigned i) { return {lcfblr(i), 0, 13}; }   // line length in bytes + 3
constexpr Field cfbp(unsigned i) { return {lcfblr(i), 16, 13}; }   // pitch in bytes
constexpr Field cfblnbr(unsigned i) { return {lcfblnr(i), 0, 11}; }

// Pixel formats (LxPFCR.PF).
inline constexpr u32 pf_argb8888 = 0, pf_rgb888 = 1, pf_rgb565 = 2, pf_argb1555 = 3, pf_argb4444 = 4, pf_l8 = 5,
                     pf_al44 = 6, pf_al88 = 7;
// Blending factors: BF1 4 constant alpha, 6 pixel x constant alpha; BF2 5 1 - constant alpha, 7 1 - pixel x constant.
inline constexpr u32 bf1_ca = 4, bf1_pa_x_ca = 6, bf2_ca = 5, bf2_pa_x_ca = 7;
inline constexpr u32 lbfcr_reset = 0x0000'0607;
inline constexpr u32 lcacr_reset = 0x0000'00FF;  // disputed between sources; this reading: opaque

// A layer's default colour: used outside its window and while it is off.
constexpr Field dcblue(unsigned i) { return {ldccr(i), 0, 8}; }
constexpr Field dcgreen(unsigned i) { return {ldccr(i), 8, 8}; }
constexpr Field dcred(unsigned i) { return {ldccr(i), 16, 8}; }
constexpr Field dcalpha(unsigned i) { return {ldccr(i), 24, 8}; }

}  // namespace stm32::ltdc

static_assert(stm32::ltdc::gcr.address() == 0x4001'6818);
static_assert(stm32::ltdc::lcr(0).address() == 0x4001'6884);
static_assert(stm32::ltdc::lcfbar(1).address() == 0x4001'692C);
static_assert(stm32::ltdc::lcfblnr(1).address() == 0x4001'6934);
