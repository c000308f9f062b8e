// Register map of the 2D-DMA engine (0x4002B000).
#pragma once

#include "platform/reg.hpp"

namespace stm32::dma2d {

inline constexpr Block block{0x4002'B000};
inline constexpr Reg cr{block, 0x00};
inline constexpr Reg isr{block, 0x04};
inline constexpr Reg ifcr{block, 0x08};
inline constexpr Reg fgmar{block, 0x0C};
inline constexpr Reg fgor{block, 0x10};
inline constexpr Reg bgmar{block, 0x14};
inline constexpr Reg bgor{block, 0x18};
inline constexpr Reg fgpfccr{block, 0x1C};
inline constexpr Reg fgcolr{block, 0x20};
inline constexpr Reg bgpfccr{block, 0x24};
inline constexpr Reg bgcolr{block, 0x28};
inline constexpr Reg fgcmar{block, 0x2C};
inline constexpr Reg bgcmar{block, 0x30};
inline constexpr Reg opfccr{block, 0x34};
inline constexpr Reg ocolr{block, 0x38};
inline constexpr Reg omar{block, 0x3C};
inline constexpr Reg oor{block, 0x40};
inline constexpr Reg nlr{block, 0x44};
inline constexpr Reg lwr{block, 0x48};
inline constexpr Reg amtcr{block, 0x4C};

inline constexpr Bit start{cr, 0}, susp{cr, 1}, abort{cr, 2}, teie{cr, 8}, tcie{cr, 9}, twie{cr, 10}, caeie{cr, 11},
    ctcie{cr, 12}, ceie{cr, 13};
inline constexpr Field mode{cr, 16, 2};
inline constexpr u32 mode_m2m = 0, mode_m2m_pfc = 1, mode_m2m_blend = 2, mode_r2m = 3;

inline constexpr Bit teif{isr, 0}, tcif{isr, 1}, twif{isr, 2}, caeif{isr, 3}, ctcif{isr, 4}, ceif{isr, 5};
inline constexpr Bit cteif{ifcr, 0}, ctcif_clear{ifcr, 1}, ctwif{ifcr, 2}, caecif{ifcr, 3}, cctcif{ifcr, 4},
    cceif{ifcr, 5};

constexpr Field line_offset(Reg r) { return {r, 0, 14}; }  // FGOR, BGOR, OOR
constexpr Field pfccr_cm(Reg r) { return {r, 0, 4}; }      // FGPFCCR, BGPFCCR
constexpr Bit pfccr_ccm(Reg r) { return {r, 4}; }
constexpr Bit pfccr_start(Reg r) { return {r, 5}; }
constexpr Field pfccr_cs(Reg r) { return {r, 8, 8}; }
constexpr Field pfccr_am(Reg r) { return {r, 16, 2}; }
constexpr Field pfccr_alpha(Reg r) { return {r, 24, 8}; }
inline constexpr Field opfccr_cm{opfccr, 0, 3};
inline constexpr Field nl{nlr, 0, 16};
inline constexpr Field pl{nlr, 16, 14};

// Colour modes: inputs 0..10, output 0..4.
inline constexpr u32 cm_argb8888 = 0, cm_rgb888 = 1, cm_rgb565 = 2, cm_argb1555 = 3, cm_argb4444 = 4, cm_l8 = 5,
                     cm_al44 = 6, cm_al88 = 7, cm_l4 = 8, cm_a8 = 9, cm_a4 = 10;

}  // namespace stm32::dma2d

static_assert(stm32::dma2d::nlr.address() == 0x4002'B044);
static_assert(stm32::dma2d::omar.address() == 0x4002'B03C);

namespace stm32::dma2d {

// Bits per pixel of each input colour mode (0 for a code the engine does not know).
constexpr unsigned input_bpp(u32 cm) {
  constexpr u8 bits[] = {32, 24, 16, 16, 16, 8, 8, 16, 4, 8, 4};
  return cm < sizeof bits ? bits[cm] : 0;
}
// Bits per pixel of each output colour mode (0 for a code the engine does not know).
constexpr unsigned output_bpp(u32 cm) {
  constexpr u8 bits[] = {32, 24, 16, 16, 16};
  return cm < sizeof bits ? bits[cm] : 0;
}
inline constexpr u32 am_keep = 0, am_replace = 1, am_multiply = 2;
inline constexpr u32 ccm_argb8888 = 0, ccm_rgb888 = 1;
inline constexpr u32 max_line_offset = 0x3FFF;      // LO[13:0]
inline constexpr u32 max_pixels_per_line = 0x3FFF;  // PL[29:16]
inline constexpr u32 max_lines = 0xFFFF;            // NL[15:0]
inline constexpr Field lw{lwr, 0, 16};
inline constexpr Bit amtcr_en{amtcr, 0};
inline constexpr Field amtcr_dt{amtcr, 8, 8};
// Each input's colour lookup table: 256 words, foreground at 0x400, background at 0x800.
inline constexpr u32 fg_clut_offset = 0x400, bg_clut_offset = 0x800, clut_entries = 256;
inline constexpr u32 block_size = 0xC00;
// Every status flag, and the matching write-one-to-clear bits of IFCR.
inline constexpr u32 isr_flags = 0x3F;
// CR's six interrupt enables sit 8 bits above their ISR flags.
inline constexpr unsigned cr_enable_shift = 8;
inline constexpr unsigned irq = 90;
// The bits of each register that exist.
inline constexpr u32 cr_bits = start.mask() | susp.mask() | abort.mask() | teie.mask() | tcie.mask() | twie.mask() |
                               caeie.mask() | ctcie.mask() | ceie.mask() | mode.mask();
constexpr u32 pfccr_bits(Reg r) {
  return pfccr_cm(r).mask() | pfccr_ccm(r).mask() | pfccr_start(r).mask() | pfccr_cs(r).mask() | pfccr_am(r).mask() |
         pfccr_alpha(r).mask();
}
constexpr Field colr_rgb(Reg r) { return {r, 0, 24}; }  // FGCOLR, BGCOLR: the colour, RGB888
inline constexpr u32 nlr_bits = nl.mask() | pl.mask();
inline constexpr u32 amtcr_bits = amtcr_en.mask() | amtcr_dt.mask();

}  // namespace stm32::dma2d

static_assert(stm32::dma2d::input_bpp(stm32::dma2d::cm_al88) == 16 && stm32::dma2d::input_bpp(11) == 0);
static_assert(stm32::dma2d::pl.mask() == 0x3FFF'0000);
static_assert(stm32::dma2d::cr_bits == 0x0003'3F07 && stm32::dma2d::pfccr_bits(stm32::dma2d::fgpfccr) == 0xFF03'FF3F);
