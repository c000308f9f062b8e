// The built-in 480 x 270 RGB565 picture.
#pragma once

#include "src/stm32_zr_graphic2d.hpp"

inline constexpr u16 BREAKINGBAD_WIDTH = 480;
inline constexpr u16 BREAKINGBAD_HEIGHT = 270;

extern "C" {
extern ZR_Image breakingbad;
}
