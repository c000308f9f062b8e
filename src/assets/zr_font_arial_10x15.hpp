// The built-in 10 x 15 sans-serif font, codes 32 (space) to 126 (tilde).
#pragma once

#include "src/stm32_zr_font.hpp"

inline constexpr unsigned ARIAL_10X15_GLYPHS = 95;
inline constexpr unsigned ARIAL_10X15_ROWS = 15;

extern "C" {
extern const u16 Arial_10x15_Table[ARIAL_10X15_GLYPHS * ARIAL_10X15_ROWS];
extern ZR_Font Arial_10x15;
}
