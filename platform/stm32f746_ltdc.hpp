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
inline constexpr u32 cdsr_reset = vdes.mask() | hdes.mask() | vsyncs.mask() | hsyncs.mask();
// The bits of the timing registers that exist: the horizontal half 27:16, the vertical 10:0.
inline constexpr u32 timing_bits = vertical(sscr).mask() | horizontal(sscr).mask();
inline constexpr u32 gcr_writable =
    hspol.mask() | vspol.mask() | depol.mask() | pcpol.mask() | den.mask() | ltdcen.mask();
inline constexpr u32 bccr_bits = bcblue.mask() | bcgreen.mask() | bcred.mask();

inline constexpr u32 block_size = 0x400;

// Layer registers: layer index 0 (layer 1) from 0x84, index 1 (layer 2) from 0x104.
inline constexpr unsigned layer_count = 2;
namespace layer {
inline constexpr u32 first = 0x84, stride = 0x80;
// Offsets inside a layer's registers.
inline constexpr u32 cr = 0x00, whpcr = 0x04, wvpcr = 0x08, ckcr = 0x0C, pfcr = 0x10, cacr = 0x14, dccr = 0x18,
                     bfcr = 0x1C, cfbar = 0x28, cfblr = 0x2C, cfblnr = 0x30, clutwr = 0x40;
inline constexpr u32 shadowed_bytes = 0x34;  // CR .. CFBLNR: the registers a reload takes
}  // namespace layer
constexpr Reg layer_reg(unsigned index, u32 offset) { return {block, layer::first + layer::stride * index + offset}; }
constexpr Reg lcr(unsigned i) { return layer_reg(i, layer::cr); }
constexpr Reg lwhpcr(unsigned i) { return layer_reg(i, layer::whpcr); }
constexpr Reg lwvpcr(unsigned i) { return layer_reg(i, layer::wvpcr); }
constexpr Reg lckcr(unsigned i) { return layer_reg(i, layer::ckcr); }
constexpr Reg lpfcr(unsigned i) { return layer_reg(i, layer::pfcr); }
constexpr Reg lcacr(unsigned i) { return layer_reg(i, layer::cacr); }
constexpr Reg ldccr(unsigned i) { return layer_reg(i, layer::dccr); }
constexpr Reg lbfcr(unsigned i) { return layer_reg(i, layer::bfcr); }
constexpr Reg lcfbar(unsigned i) { return layer_reg(i, layer::cfbar); }
constexpr Reg lcfblr(unsigned i) { return layer_reg(i, layer::cfblr); }
constexpr Reg lcfblnr(unsigned i) { return layer_reg(i, layer::cfblnr); }
constexpr Reg lclutwr(unsigned i) { return layer_reg(i, layer::clutwr); }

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
constexpr Field cfbll(unsigned i) { return {lcfblr(i), 0, 13}; }  // line length in bytes + 3
constexpr Field cfbp(unsigned i) { return {lcfblr(i), 16, 13}; }  // pitch in bytes
constexpr Field cfblnbr(unsigned i) { return {lcfblnr(i), 0, 11}; }
constexpr Field ckred_green_blue(unsigned i) { return {lckcr(i), 0, 24}; }  // the colour key, RGB888
// The bits of each layer register that exist.
inline constexpr u32 lcr_bits = len(0).mask() | colken(0).mask() | cluten(0).mask();
inline constexpr u32 lwhpcr_bits = whstpos(0).mask() | whsppos(0).mask();
inline constexpr u32 lwvpcr_bits = wvstpos(0).mask() | wvsppos(0).mask();
inline constexpr u32 lpfcr_bits = pf(0).mask();
inline constexpr u32 lcacr_bits = consta(0).mask();
inline constexpr u32 lbfcr_bits = bf1(0).mask() | bf2(0).mask();
inline constexpr u32 lcfblr_bits = cfbll(0).mask() | cfbp(0).mask();
inline constexpr u32 lcfblnr_bits = cfblnbr(0).mask();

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
static_assert(stm32::ltdc::lcr_bits == 0x13 && stm32::ltdc::lbfcr_bits == 0x0707 &&
              stm32::ltdc::lcfblr_bits == 0x1FFF'1FFF);
static_assert(stm32::ltdc::timing_bits == 0x0FFF'07FF && stm32::ltdc::gcr_writable == 0xF001'0001);
